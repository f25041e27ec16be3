// The real setup window with a scripted installation attempt in place of the release pipeline,
// so that the progress and finish pages can be driven step by step: a failing or refused real
// attempt ends at once, and a successful one needs a release origin and an installer.
//
// A hidden window of class "OrvoUiTestScript" takes one command per WM_COPYDATA (UTF-8) and
// answers 1 when it did what was asked, 0 otherwise:
//   begin                    what "Install Orvo" does, without starting a worker: collect and
//                            validate the choices (answers 0 and shows the message when they are
//                            invalid), store them, clear the last outcome, show the progress page
//                            and report "Checking the signed release"
//   report <percent> <text>  a progress report
//   installer <pid>          the published installer process ID (0: none)
//   notice <text>            the notice that replaces the success text
//   finish                   the attempt succeeded
//   finish <text>            the attempt failed with that message
// Reports and the outcome are made from a thread of their own, as the worker makes them.
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>

#include "run_context.h"
#include "setup_reporting.h"
#include "setup_window.h"

namespace {

using namespace orvo::win;

// The window the script drives; made and run on the main thread, which also runs the script's
// window.
setupWindow* scripted = nullptr;

// Runs one reporting call on another thread and waits for it, like the worker's calls.
template <class F>
void fromWorker(F call) {
    std::thread worker(call);
    worker.join();
}

bool runCommand(const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "begin") {
        return scripted->beginSetupAttempt().has_value();
    }
    if (verb == "report") {
        const std::size_t split = rest.find(' ');
        const long long percent = std::stoll(rest.substr(0, split));
        const std::string text = split == std::string::npos ? std::string() : rest.substr(split + 1);
        fromWorker([&] { report(scripted->record(), text, percent); });
        return true;
    }
    if (verb == "installer") {
        const auto pid = static_cast<std::uint32_t>(std::stoul(rest));
        fromWorker([&] { setSetupInstallerPID(scripted->record(), pid); });
        return true;
    }
    if (verb == "notice") {
        fromWorker([&] { setSetupNotice(scripted->record(), rest); });
        return true;
    }
    if (verb == "finish") {
        std::optional<orvo::Error> outcome;
        if (!rest.empty()) outcome = orvo::Error{rest};
        fromWorker([&] { setSetupResult(scripted->record(), outcome); });
        return true;
    }
    return false;
}

LRESULT CALLBACK scriptProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const std::string line(static_cast<const char*>(data->lpData), data->cbData);
        try {
            return runCommand(line) ? 1 : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain() {
    // The process's own context: a real attempt goes where the setup's would.
    setupWindow window(buildRunContext());
    if (!window.create()) return 1;
    scripted = &window;
    WNDCLASSEXW scriptClass{};
    scriptClass.cbSize = sizeof(scriptClass);
    scriptClass.lpfnWndProc = scriptProc;
    scriptClass.hInstance = GetModuleHandleW(nullptr);
    scriptClass.lpszClassName = L"OrvoUiTestScript";
    if (!RegisterClassExW(&scriptClass)) return 3;
    // On the window's own thread, so commands run where the window's code must run.
    if (!CreateWindowExW(0, L"OrvoUiTestScript", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, scriptClass.hInstance,
                         nullptr)) {
        return 3;
    }
    return window.runLoop();
}
