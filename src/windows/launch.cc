#include "launch.h"

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "command_line.h"
#include "file_info.h"
#include "file_stream.h"
#include "free_space.h"
#include "install_lock.h"
#include "installed_product.h"
#include "launch_rules.h"
#include "local_folders.h"
#include "owned.h"
#include "payload.h"
#include "registry.h"
#include "utf.h"
#include "win_error.h"

namespace orvo::win {
namespace {


Status markInternetZone(const std::wstring& installerPath, const signedRelease& release, std::string_view origin) {
    const std::string text = zoneIdentifierText(origin, release.path);
    // A full disk is told as such, under the same context as every other failure of the mark.
    const auto failedWith = [&](const Error& error) {
        return wrapError(errorKind::provenanceNotRecorded,
                         diskFullOr(error, folderOf(installerPath), static_cast<std::uint64_t>(release.size)));
    };
    uniqueFile stream(CreateFileW((installerPath + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stream) return failedWith(lastError());
    const Status written =
        fileWriter(stream.get())(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const Status closed = closeFile(stream);
    if (!written) return failedWith(written.error());
    if (!closed) return failedWith(closed.error());
    return {};
}

// Shared for reading only: while this handle is open nobody can open the file for writing,
// rename or delete it, so the proof that follows still holds when the installer starts.
Result<uniqueFile> lockInstaller(const std::wstring& installerPath) {
    SetLastError(ERROR_SUCCESS);
    uniqueFile lock(CreateFileW(installerPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (lock) return lock;
    const DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) return errorOf(errorKind::cannotLockInstaller);
    return windowsError(error);
}

struct attributeListTraits {
    using type = LPPROC_THREAD_ATTRIBUTE_LIST;
    static type invalid() { return nullptr; }
    static void close(type list) { DeleteProcThreadAttributeList(list); }
};

struct startedProcess {
    uniqueHandle process;
    uniqueHandle thread;  // suspended until the image is known to be the proved file
    DWORD id = 0;
};

// The installer gets the null device as its standard handles and inherits nothing else of ours:
// the null device is the only inheritable handle we make, and the handle list names it alone, so
// handles that other threads made inheritable do not leak into it either.
Result<startedProcess> startInstaller(const std::wstring& installerPath, std::wstring commandLine,
                                      const progressSink* reportStart) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const uniqueFile nullDevice(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nullDevice) return lastError();

    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<std::byte> listStorage(listSize);
    auto* storage = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    if (!InitializeProcThreadAttributeList(storage, 1, 0, &listSize)) return lastError();
    const owned<attributeListTraits> attributes(storage);
    HANDLE inherited[1] = {nullDevice.get()};
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr))
        return lastError();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullDevice.get();
    startup.StartupInfo.hStdOutput = nullDevice.get();
    startup.StartupInfo.hStdError = nullDevice.get();
    startup.lpAttributeList = attributes.get();

    const std::wstring workingFolder = folderOf(installerPath);
    if (reportStart) reportStart->status("Installing Orvo Browser", -1);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(installerPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup.StartupInfo, &info))
        return lastError();
    return startedProcess{uniqueHandle(info.hProcess), uniqueHandle(info.hThread), info.dwProcessId};
}

// Ends a process that never ran a single instruction of its own.
void discardSuspended(HANDLE process) {
    TerminateProcess(process, ERROR_CANCELLED);
    WaitForSingleObject(process, INFINITE);
}

}  // namespace

Status checkStartedImage(HANDLE process, HANDLE provedFile) {
    // The image's name as the system resolved it when the process was made: links on the way
    // are already followed, and while the image is mapped no folder on that name can be renamed
    // or replaced, so opening the name again reaches the mapped file.
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &length)) return lastError();
    image.resize(length);
    const uniqueFile started(CreateFileW(image.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!started) return lastError();
    const Result<fileIdentity> startedFile = identityOf(started.get());
    if (!startedFile) return startedFile.error();
    const Result<fileIdentity> proved = identityOf(provedFile);
    if (!proved) return proved.error();
    if (*startedFile != *proved) return errorOf(errorKind::startedImageDiffers);
    return {};
}

Status launchVerified(const runPlan& plan, const std::wstring& installerPath, const signedRelease& release,
                      std::string_view origin, const progressSink& progress, const wallClock& clock) {
    if (const Status marked = markInternetZone(installerPath, release, origin); !marked) return marked;

    Result<uniqueFile> locked = lockInstaller(installerPath);
    if (!locked) return locked.error();
    uniqueFile lock = std::move(locked.value());

    // A handle just opened reads from the first byte.
    if (const Status proved = checkPayload(fileReader(lock.get()), release); !proved) return proved;

    if (unixSeconds(clock()) >= release.expiresAt) return errorOf(errorKind::expiredBeforeExecution);

    std::wstring commandLine = wide(plan.commandLine(narrow(installerPath)));
    // The setup window shows the installer's start and knows its process while it runs.
    const progressSink* watcher = plan.setup ? &progress : nullptr;

    // Held until the installer has exited; the installer's own handle keeps it for a run that is
    // killed before then.
    Result<uniqueHandle> marked = createInstallerMarker();
    if (!marked) return marked.error();
    const uniqueHandle marker = std::move(marked.value());

    // The lock keeps the proved file in place, but the name that leads to it is only a name: a
    // folder on the way could have been made a link to somewhere else since the proof. So the
    // installer starts suspended and runs only when its image is the locked file itself.
    Result<startedProcess> started = startInstaller(installerPath, std::move(commandLine), watcher);
    if (!started) return started.error();
    const uniqueHandle process = std::move(started->process);
    const uniqueHandle thread = std::move(started->thread);
    if (const Status same = checkStartedImage(process.get(), lock.get()); !same) {
        discardSuspended(process.get());
        return same;
    }

    if (watcher) watcher->installer(started->id);
    const scopeExit unpublish([watcher] {
        if (watcher) watcher->installer(0);
    });
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const Error resumeFailed = lastError();
        discardSuspended(process.get());
        return resumeFailed;
    }
    // Only to a running installer: one that a killed run left suspended would hold the marker for
    // ever. Should the handing over fail, this run's own hold still covers the installer while the
    // run lives, and the installer is not abandoned for it.
    (void)giveInstallerMarker(marker.get(), process.get());

    // The installer may replace or remove its own file while it runs.
    lock.reset();

    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) return wrapError(errorKind::installerFailed, lastError());
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) return wrapError(errorKind::installerFailed, lastError());
    if (exitCode != 0) return plan.exitError(exitCode);

    if (!plan.setup) return {};
    if (installedVersion() != release.version)
        return errorOf(errorKind::versionNotRegistered);
    if (!isExistingFile(wide(plan.setup->installFolder) + L"\\" + wide(kBrowserExecutableName)))
        return errorOf(errorKind::applicationMissing);
    return {};
}

}  // namespace orvo::win
