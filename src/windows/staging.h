// Putting the verified release's installer into the run's staging folder, and proving the
// running executable against the release.
#pragma once

#include <string>

#include "http_client.h"
#include "manifest.h"
#include "installer_role.h"
#include "owned.h"
#include "progress_sink.h"
#include "result.h"

namespace orvo::win {

// SHA-256 of the whole file as 64 lowercase hex digits.
Result<std::string> fileSHA256(const std::wstring& path);

// None when the running executable is the build the release pins for `role`.
Status checkSelf(const signedRelease& release, roleKind role);

// Opens a cached payload for reading, sharing reading only, when its path may be opened at all:
// "X:\..." on a drive of fixed or removable type. Anything else (a share, a pipe, a device
// namespace, a network or unknown drive) is never opened, so the file's owner learns nothing of
// this user; the caller downloads instead. Should a name still reach a pipe, its server may only
// identify the caller, never act as it. Empty when not opened.
uniqueFile openCachedPayload(const std::string& cachedPayload);

// Leaves the complete installer at `stagedPath` (which must not exist yet): a cached payload
// is reused only when it is a regular file of exactly the signed size and digest; otherwise the
// installer is downloaded. The download's start and the copy's whole percentages go to
// `progress`. A downloaded installer's digest is proved at launch, on the locked file. A partly
// written file is left for the caller's folder clean-up.
Status stage(const httpClient& client, const std::string& cachedPayload, const std::wstring& stagedPath,
             const signedRelease& release, const progressSink& progress);

}  // namespace orvo::win
