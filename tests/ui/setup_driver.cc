// Drives the running setup window from a second process in the same Wine prefix: reads one step
// per line from standard input (UTF-8), acts on the window and checks what it shows. Exits 0
// when every step held, 1 at the first step that did not (with the reason on standard output),
// 2 on a step it cannot read.
//
// Steps (<target> is a control name below, a control ID, or #N for the N-th control created):
//   wait-window [ms]             the window with the setup class and exact title is visible
//   wait-gone [ms]               no such window remains
//   text <target> <text>         exact text; \r \n \t \\ are escapes, any other backslash is
//                                itself (the text may be empty)
//   wait-text <target> <text>    the same, waiting up to 30 s for it
//   text-contains <target> <text>
//   nonempty <target>            the control shows some text
//   checked|enabled|visible <target> 0|1
//   focus <target>               the control has the keyboard focus of the window's thread
//   marquee 0|1, position <n>    the progress bar's mode and position
//   client-size <w> <h>          the window's client area
//   click <target>               BM_CLICK, sent (the click has happened when the step ends)
//   set-text <target> <text>     WM_SETTEXT, sent
//   type <target> <text>         one posted WM_CHAR per UTF-16 unit
//   key enter|escape|tab|space [<target>]  WM_KEYDOWN and WM_KEYUP posted to the focused control
//   post-close                   WM_CLOSE posted to the window
//   post-quit                    WM_QUIT posted to the window, as another program could
//   phase <wParam> <pid>|setup|driver  the installer's phase message from that process ID;
//                                "setup" is the window's own process, "driver" this one
//   script <command>             a command for the scripted attempt program (scripted_attempt.cc);
//                                the word "driver" stands for this process's ID
//   message-box <text>           an error box: the caption "Orvo Browser", the system's error icon
//                                and that text; checks them, presses OK
//   window-rect                  prints "x y width height" of the whole window
//   window-handle                prints the window's handle in decimal, as the installer gets it
//   dump                         prints every control: row, ID, class, visible, enabled, text
//   sleep <ms>
// Started under the name "Orvo Browser.exe", the program is a stand-in browser instead: it
// writes its command line and working folder to browser-started.txt in that folder and exits.
//
// Posting steps wait until the window has had time to handle what they posted; checks that
// should become true poll for a few seconds, so a negative check right after a posting step
// tests that the posted input changed nothing.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"OrvoSetupWindowV3";
constexpr wchar_t kWindowTitle[] = L"Orvo Browser Setup";
constexpr UINT kInstallerPhaseMessage = WM_APP + 3;
constexpr wchar_t kScriptWindowClass[] = L"OrvoUiTestScript";
constexpr DWORD kPollMilliseconds = 5000;

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Any other backslash is itself, so Windows paths read as they are written.
        const char next = text[i + 1];
        if (next == 'r') out += '\r';
        else if (next == 'n') out += '\n';
        else if (next == 't') out += '\t';
        else if (next == '\\') out += '\\';
        else {
            out += '\\';
            continue;
        }
        ++i;
    }
    return out;
}

std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return "\"" + out + "\"";
}

struct stepFailed {
    std::string reason;
};

HWND findSetupWindow() {
    HWND found = FindWindowW(kWindowClass, kWindowTitle);
    return found && IsWindow(found) ? found : nullptr;
}

HWND setupWindow() {
    HWND window = findSetupWindow();
    if (!window) throw stepFailed{"the setup window is not open"};
    return window;
}

// Names for the controls of the window; static texts have no ID and are found by creation order.
const std::map<std::string, std::string> kTargets = {
    {"icon", "#1"},           {"title", "#2"},          {"subtitle", "#3"},      {"terms", "111"},
    {"accept", "110"},        {"revision", "#6"},       {"hardened", "201"},     {"normal", "202"},
    {"max", "203"},           {"max-warning", "#13"},   {"toggle", "103"},       {"folder", "301"},
    {"folder-note", "#17"},   {"notice", "#18"},        {"status", "#19"},       {"progress", "#20"},
    {"result", "401"},        {"open-browser", "402"},  {"default-apps", "403"}, {"message", "#24"},
    {"footer", "#25"},        {"back", "102"},          {"cancel", "101"},       {"continue", "100"},
};

std::vector<HWND> controlsInCreationOrder(HWND window) {
    std::vector<HWND> controls;
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) controls.push_back(c);
    return controls;
}

HWND control(const std::string& target) {
    const auto alias = kTargets.find(target);
    const std::string name = alias == kTargets.end() ? target : alias->second;
    HWND window = setupWindow();
    HWND found = nullptr;
    if (!name.empty() && name[0] == '#') {
        const std::size_t row = std::strtoul(name.c_str() + 1, nullptr, 10);
        const std::vector<HWND> controls = controlsInCreationOrder(window);
        if (row >= 1 && row <= controls.size()) found = controls[row - 1];
    } else {
        found = GetDlgItem(window, std::atoi(name.c_str()));
    }
    if (!found) throw stepFailed{"no control " + target};
    return found;
}

std::string textOf(HWND c) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(c, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length)) {
        throw stepFailed{"the window did not answer"};
    }
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(c, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                        10000, &copied);
    buffer.resize(copied);
    return narrow(buffer);
}

LRESULT sendTo(HWND c, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(c, message, wParam, lParam, SMTO_ABORTIFHUNG, 10000, &result)) {
        throw stepFailed{"the window did not answer"};
    }
    return static_cast<LRESULT>(result);
}

HWND focusedControl() {
    HWND window = setupWindow();
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// Gives the window's thread time to take what was posted; a sent message then returns only once
// the thread is back in its loop.
void settle() {
    Sleep(250);
    if (HWND window = findSetupWindow()) {
        DWORD_PTR ignored;
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
    }
    Sleep(50);
}

template <class Check>
void poll(DWORD milliseconds, Check check) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        try {
            check();
            return;
        } catch (const stepFailed&) {
            if (GetTickCount64() >= end) throw;
        }
        Sleep(50);
    }
}

bool flag(const std::string& value) {
    if (value == "1") return true;
    if (value == "0") return false;
    throw stepFailed{"expected 0 or 1, got " + value};
}

void expectEqual(const std::string& what, const std::string& expected, const std::string& actual) {
    if (expected != actual) throw stepFailed{what + ": expected " + printable(expected) + ", got " + printable(actual)};
}

// The window's loop translates the key into its character, as it would for a real key.
void postKey(HWND target, WPARAM key) {
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, key, 1 | (static_cast<LPARAM>(scan) << 16));
    PostMessageW(target, WM_KEYUP, key, 1 | (static_cast<LPARAM>(scan) << 16) | (3ll << 30));
}

HWND findMessageBox() {
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", L"Orvo Browser")) != nullptr) {
        if (IsWindowVisible(box)) return box;
    }
    return nullptr;
}

// The pixels of a rectangle of `source` (the screen when null), row by row, as 0xRRGGBB.
std::vector<std::uint32_t> pixelsOf(HDC source, int width, int height, int x, int y) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, source ? source : screen, x, y, SRCCOPY);
    SelectObject(memory, previous);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    GetDIBits(memory, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// Which of the system's icons an error box shows: its icon control is read off the screen, and
// each system icon is drawn at the same size on the same background; the closest one names it.
// "none" without a visible icon, "unknown" when no system icon comes close.
std::string boxIcon(HWND box) {
    HWND iconControl = nullptr;
    for (HWND c = GetWindow(box, GW_CHILD); c && !iconControl; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t className[16] = {};
        GetClassNameW(c, className, 16);
        const LONG style = GetWindowLongW(c, GWL_STYLE);
        if (_wcsicmp(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(c)) {
            iconControl = c;
        }
    }
    if (!iconControl) return "none";
    RECT bounds{};
    GetWindowRect(iconControl, &bounds);
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0) return "none";
    const std::vector<std::uint32_t> shown = pixelsOf(nullptr, width, height, bounds.left, bounds.top);
    const COLORREF background = RGB(shown[0] >> 16 & 0xFF, shown[0] >> 8 & 0xFF, shown[0] & 0xFF);

    // The resource numbers behind IDI_ERROR, IDI_WARNING, IDI_INFORMATION and IDI_QUESTION.
    const std::pair<WORD, const char*> candidates[] = {
        {32513, "error"}, {32515, "warning"}, {32516, "information"}, {32514, "question"}};
    std::string closest = "unknown";
    std::size_t fewest = shown.size() / 20 + 1;  // at most 5 % of the pixels may differ
    for (const auto& [id, name] : candidates) {
        HDC screen = GetDC(nullptr);
        HDC drawn = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
        HGDIOBJ previous = SelectObject(drawn, bitmap);
        HBRUSH fill = CreateSolidBrush(background);
        const RECT all{0, 0, width, height};
        FillRect(drawn, &all, fill);
        DeleteObject(fill);
        DrawIconEx(drawn, 0, 0, LoadIconW(nullptr, MAKEINTRESOURCEW(id)), width, height, 0, nullptr, DI_NORMAL);
        const std::vector<std::uint32_t> reference = pixelsOf(drawn, width, height, 0, 0);
        SelectObject(drawn, previous);
        DeleteObject(bitmap);
        DeleteDC(drawn);
        ReleaseDC(nullptr, screen);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < shown.size(); ++i) differing += shown[i] != reference[i];
        if (differing < fewest) {
            fewest = differing;
            closest = name;
        }
    }
    return closest;
}

// One step: its verb and what follows it on the line.
class step {
public:
    step(std::string verb, std::string rest) : verb(std::move(verb)), rest_(std::move(rest)), words_(rest_) {}

    const std::string verb;

    // The next word, or empty when there is none.
    std::string word() {
        std::string w;
        words_ >> w;
        return w;
    }

    // Everything after the verb and its first `words` words, with escapes applied.
    std::string textAfter(int words) const {
        std::size_t pos = 0;
        for (int i = 0; i <= words; ++i) {
            pos = rest_.find_first_not_of(' ', pos);
            if (pos == std::string::npos) return std::string();
            if (i == words) break;
            pos = rest_.find(' ', pos);
            if (pos == std::string::npos) return std::string();
        }
        return unescape(rest_.substr(pos));
    }

private:
    std::string rest_;
    std::istringstream words_;
};

DWORD millisecondsOr(const std::string& word, DWORD otherwise) {
    return word.empty() ? otherwise : std::stoul(word);
}

void waitWindow(step& s) {
    poll(millisecondsOr(s.word(), 20000), [] {
        if (!IsWindowVisible(setupWindow())) throw stepFailed{"the setup window is not visible"};
    });
}

void waitGone(step& s) {
    poll(millisecondsOr(s.word(), 20000), [] {
        if (findSetupWindow()) throw stepFailed{"the setup window is still open"};
    });
}

// text, and wait-text, which waits longer.
void text(step& s) {
    const std::string target = s.word();
    const std::string expected = s.textAfter(1);
    poll(s.verb == "text" ? kPollMilliseconds : 30000,
         [&] { expectEqual(target + " text", expected, textOf(control(target))); });
}

void textContains(step& s) {
    const std::string target = s.word();
    const std::string expected = s.textAfter(1);
    poll(kPollMilliseconds, [&] {
        const std::string actual = textOf(control(target));
        if (actual.find(expected) == std::string::npos) {
            throw stepFailed{target + " text " + printable(actual) + " lacks " + printable(expected)};
        }
    });
}

void nonempty(step& s) {
    const std::string target = s.word();
    poll(kPollMilliseconds, [&] {
        if (textOf(control(target)).empty()) throw stepFailed{target + " shows no text"};
    });
}

// checked, enabled and visible.
void controlState(step& s) {
    const std::string target = s.word();
    const bool expected = flag(s.word());
    poll(kPollMilliseconds, [&] {
        HWND c = control(target);
        const bool actual = s.verb == "checked"   ? sendTo(c, BM_GETCHECK, 0, 0) == BST_CHECKED
                            : s.verb == "enabled" ? IsWindowEnabled(c) != FALSE
                                                  : IsWindowVisible(c) != FALSE;
        if (actual != expected) throw stepFailed{target + " " + s.verb + ": expected " + (expected ? "1" : "0")};
    });
}

void focus(step& s) {
    const std::string target = s.word();
    poll(kPollMilliseconds, [&] {
        HWND expected = control(target);
        HWND actual = focusedControl();
        if (actual != expected) {
            DWORD id = actual ? static_cast<DWORD>(GetDlgCtrlID(actual)) : 0;
            throw stepFailed{"focus: expected " + target + ", got control ID " + std::to_string(id)};
        }
    });
}

void marquee(step& s) {
    const bool expected = flag(s.word());
    poll(kPollMilliseconds, [&] {
        const bool actual = (GetWindowLongW(control("progress"), GWL_STYLE) & PBS_MARQUEE) != 0;
        if (actual != expected) throw stepFailed{std::string("marquee: expected ") + (expected ? "1" : "0")};
    });
}

void position(step& s) {
    const long expected = std::stol(s.word());
    poll(kPollMilliseconds, [&] {
        const long actual = static_cast<long>(sendTo(control("progress"), PBM_GETPOS, 0, 0));
        if (actual != expected) {
            throw stepFailed{"position: expected " + std::to_string(expected) + ", got " + std::to_string(actual)};
        }
    });
}

void clientSize(step& s) {
    const long width = std::stol(s.word());
    const long height = std::stol(s.word());
    RECT client{};
    GetClientRect(setupWindow(), &client);
    if (client.right != width || client.bottom != height) {
        throw stepFailed{"client size: expected " + std::to_string(width) + "x" + std::to_string(height) + ", got " +
                         std::to_string(client.right) + "x" + std::to_string(client.bottom)};
    }
}

void click(step& s) {
    sendTo(control(s.word()), BM_CLICK, 0, 0);
    settle();
}

void setText(step& s) {
    const std::string target = s.word();
    const std::wstring text = wide(s.textAfter(1));
    sendTo(control(target), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    settle();
}

void type(step& s) {
    HWND c = control(s.word());
    for (wchar_t unit : wide(s.textAfter(1))) PostMessageW(c, WM_CHAR, unit, 1);
    settle();
}

void key(step& s) {
    const std::string name = s.word();
    const std::string target = s.word();
    const std::map<std::string, WPARAM> keys = {
        {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB}, {"space", VK_SPACE}};
    const auto key = keys.find(name);
    if (key == keys.end()) throw stepFailed{"unknown key " + name};
    HWND to = target.empty() ? focusedControl() : control(target);
    if (!to) to = setupWindow();
    postKey(to, key->second);
    settle();
}

void postClose(step&) {
    PostMessageW(setupWindow(), WM_CLOSE, 0, 0);
    settle();
}

void postQuit(step&) {
    // Nothing to settle: the window's thread stops handling messages.
    PostMessageW(setupWindow(), WM_QUIT, 0, 0);
}

void phase(step& s) {
    const WPARAM phase = std::stoull(s.word());
    const std::string who = s.word();
    HWND window = setupWindow();
    DWORD pid = 0;
    if (who == "setup") GetWindowThreadProcessId(window, &pid);
    else if (who == "driver") pid = GetCurrentProcessId();
    else pid = static_cast<DWORD>(std::stoul(who));
    PostMessageW(window, kInstallerPhaseMessage, phase, static_cast<LPARAM>(pid));
    settle();
}

void script(step& s) {
    std::string command = s.textAfter(0);
    const std::size_t self = command.find(" driver");
    if (self != std::string::npos && self + 7 == command.size()) {
        command = command.substr(0, self + 1) + std::to_string(GetCurrentProcessId());
    }
    HWND script = FindWindowExW(HWND_MESSAGE, nullptr, kScriptWindowClass, nullptr);
    if (!script) throw stepFailed{"no scripted attempt program is running"};
    COPYDATASTRUCT data{};
    data.cbData = static_cast<DWORD>(command.size());
    data.lpData = command.data();
    if (sendTo(script, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) != 1) {
        throw stepFailed{"the scripted attempt program refused the command"};
    }
    settle();
}

void messageBox(step& s) {
    const std::string expected = s.textAfter(0);
    HWND box = nullptr;
    poll(20000, [&] {
        box = findMessageBox();
        if (!box) throw stepFailed{"no error box \"Orvo Browser\" is open"};
    });
    HWND text = GetDlgItem(box, 0xFFFF);
    expectEqual("error box text", expected, text ? textOf(text) : std::string());
    expectEqual("error box icon", "error", boxIcon(box));
    HWND ok = GetDlgItem(box, IDOK);
    if (!ok) throw stepFailed{"the error box has no OK button"};
    // Give the box a moment: one that closes by itself would be gone by now.
    Sleep(500);
    if (!IsWindow(box)) throw stepFailed{"the error box closed by itself"};
    sendTo(ok, BM_CLICK, 0, 0);
}

void windowRect(step&) {
    RECT bounds{};
    GetWindowRect(setupWindow(), &bounds);
    std::printf("%ld %ld %ld %ld\n", bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
}

void windowHandle(step&) {
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(setupWindow())));
}

void dump(step&) {
    int row = 1;
    for (HWND c : controlsInCreationOrder(setupWindow())) {
        wchar_t className[64] = {};
        GetClassNameW(c, className, 64);
        std::printf("#%d id=%d class=%s visible=%d enabled=%d text=%s\n", row++, GetDlgCtrlID(c),
                    narrow(className).c_str(), IsWindowVisible(c) ? 1 : 0, IsWindowEnabled(c) ? 1 : 0,
                    printable(textOf(c).substr(0, 60)).c_str());
    }
}

void pause(step& s) { Sleep(std::stoul(s.word())); }

// The steps by their verbs, as the header lists them.
const std::map<std::string, void (*)(step&)> kSteps = {
    {"wait-window", waitWindow},     {"wait-gone", waitGone},         {"text", text},
    {"wait-text", text},             {"text-contains", textContains}, {"nonempty", nonempty},
    {"checked", controlState},       {"enabled", controlState},       {"visible", controlState},
    {"focus", focus},                {"marquee", marquee},            {"position", position},
    {"client-size", clientSize},     {"click", click},                {"set-text", setText},
    {"type", type},                  {"key", key},                    {"post-close", postClose},
    {"post-quit", postQuit},         {"phase", phase},                {"script", script},
    {"message-box", messageBox},     {"window-rect", windowRect},     {"window-handle", windowHandle},
    {"dump", dump},                  {"sleep", pause},
};

void runStep(step& s) {
    const auto found = kSteps.find(s.verb);
    if (found == kSteps.end()) throw stepFailed{"unknown step " + s.verb};
    found->second(s);
}

}  // namespace

// The stand-in browser: proves that it was started, how, and where.
int actAsBrowser() {
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    const std::string record = narrow(GetCommandLineW()) + "\n" + narrow(folder) + "\n";
    HANDLE file = CreateFileW(L"browser-started.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}

bool startedAsBrowser() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring name = path;
    const std::wstring browser = L"\\Orvo Browser.exe";
    return name.size() >= browser.size() && _wcsicmp(name.c_str() + name.size() - browser.size(), browser.c_str()) == 0;
}

int wmain() {
    if (startedAsBrowser()) return actAsBrowser();
    std::string line;
    int number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        const std::size_t verbEnd = line.find(' ');
        step current(line.substr(0, verbEnd), verbEnd == std::string::npos ? std::string() : line.substr(verbEnd));
        try {
            runStep(current);
        } catch (const stepFailed& failure) {
            std::printf("step %d (%s): %s\n", number, line.c_str(), failure.reason.c_str());
            std::fflush(stdout);
            return 1;
        } catch (const std::exception& bad) {
            std::printf("step %d (%s): cannot read the step (%s)\n", number, line.c_str(), bad.what());
            std::fflush(stdout);
            return 2;
        }
    }
    std::fflush(stdout);
    return 0;
}
