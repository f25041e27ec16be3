// The setup window with Windows refusing to create one kind of window: a thread hook cancels
// every creation of the class named on the command line ("OrvoSetupWindowV3" for the main
// window, a control class such as "msctls_progress32" for one control). Exits with the code
// that runSetupWindow returns.
#include <windows.h>

#include <string>

#include "run_context.h"
#include "setup_window.h"

namespace {

std::wstring refusedClass;

LRESULT CALLBACK refuseCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        const bool named = !IS_INTRESOURCE(create->lpszClass);
        if (named && _wcsicmp(create->lpszClass, refusedClass.c_str()) == 0) return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    refusedClass = argv[1];
    HHOOK hook = SetWindowsHookExW(WH_CBT, refuseCreation, nullptr, GetCurrentThreadId());
    if (!hook) return 3;
    const int code = orvo::win::runSetupWindow(orvo::win::buildRunContext());
    UnhookWindowsHookEx(hook);
    return code;
}
