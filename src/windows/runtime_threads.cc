// The two services the C++ runtime asks of a threads library, served by the Windows API: the
// first use of a function-local static, and the per-thread storage the compiler emulates for
// `thread_local` (the exception handling's own per-thread state is such storage). Without them
// the C++ library would bring the compiler's whole threads runtime into the executables, which
// use Windows threads only (threads.h). These objects are on every link that takes the Win32
// layer (CMakeLists.txt), so the runtime's own definitions are never pulled.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// ---- Function-local statics, as the C++ ABI has the compiler call them.
//
// A guard is 64 bits. Its first byte is the one the compiler's inline check reads: nonzero once
// the static is initialised. The second byte marks an initialisation in progress, so that
// callers of the same static wait for it while statics of other guards are initialised at the
// same time, also from inside an initialiser: the lock is never held while an initialiser runs.
// An initialiser that throws leaves the static uninitialised, and the next caller runs it again.

SRWLOCK guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE guardDone = CONDITION_VARIABLE_INIT;

struct guardBytes {
    unsigned char initialised;
    unsigned char pending;
    unsigned char unused[2];
    DWORD owner;  // the initialising thread, so that a static its own initialiser needs stops
};
static_assert(sizeof(guardBytes) == sizeof(std::uint64_t));

guardBytes* bytesOf(std::uint64_t* guard) { return reinterpret_cast<guardBytes*>(guard); }

// Ends an initialisation, done or not, and lets every waiting caller look again.
void finishGuard(std::uint64_t* guard, bool done) {
    AcquireSRWLockExclusive(&guardLock);
    guardBytes* bytes = bytesOf(guard);
    if (done) __atomic_store_n(&bytes->initialised, 1, __ATOMIC_RELEASE);
    bytes->pending = 0;
    bytes->owner = 0;
    ReleaseSRWLockExclusive(&guardLock);
    WakeAllConditionVariable(&guardDone);
}

// ---- Emulated thread-local storage, in the layout the compiler emits for each variable.
//
// Every variable gets a number on its first use anywhere; each thread keeps an array of its own
// copies by that number, made on its first use there from the variable's initial image. Fiber
// storage frees a thread's copies when the thread ends (its callback runs at thread exit).

struct emulatedVariable {
    std::size_t size;
    std::size_t align;
    std::uintptr_t number;  // 0 until first used; from 1 on
    const void* initialImage;  // null: zero-filled
};

struct threadCopies {
    std::uintptr_t count;
    void* copies[];
};

SRWLOCK numberLock = SRWLOCK_INIT;
std::uintptr_t numbersGiven = 0;
INIT_ONCE storageOnce = INIT_ONCE_STATIC_INIT;
DWORD storageIndex = FLS_OUT_OF_INDEXES;

// Each copy keeps the start of its allocation just before it, whatever its alignment.
void freeCopy(void* copy) {
    if (copy != nullptr) std::free(static_cast<void**>(copy)[-1]);
}

void WINAPI freeThreadCopies(void* value) {
    auto* copies = static_cast<threadCopies*>(value);
    if (copies == nullptr) return;
    for (std::uintptr_t i = 0; i < copies->count; ++i) freeCopy(copies->copies[i]);
    std::free(copies);
}

BOOL CALLBACK makeStorageIndex(INIT_ONCE*, void*, void**) {
    storageIndex = FlsAlloc(freeThreadCopies);
    return storageIndex != FLS_OUT_OF_INDEXES;
}

void* newCopy(const emulatedVariable& variable) {
    const std::size_t align = variable.align > sizeof(void*) ? variable.align : sizeof(void*);
    auto* start = static_cast<char*>(std::malloc(variable.size + sizeof(void*) + align - 1));
    if (start == nullptr) std::abort();
    const auto at = (reinterpret_cast<std::uintptr_t>(start) + sizeof(void*) + align - 1) & ~(align - 1);
    void* copy = reinterpret_cast<void*>(at);
    static_cast<void**>(copy)[-1] = start;
    if (variable.initialImage != nullptr) {
        std::memcpy(copy, variable.initialImage, variable.size);
    } else {
        std::memset(copy, 0, variable.size);
    }
    return copy;
}

}  // namespace

extern "C" {

int __cxa_guard_acquire(std::uint64_t* guard) {
    guardBytes* bytes = bytesOf(guard);
    if (__atomic_load_n(&bytes->initialised, __ATOMIC_ACQUIRE) != 0) return 0;
    const DWORD self = GetCurrentThreadId();
    AcquireSRWLockExclusive(&guardLock);
    for (;;) {
        if (bytes->initialised != 0) {
            ReleaseSRWLockExclusive(&guardLock);
            return 0;
        }
        if (bytes->pending == 0) {
            bytes->pending = 1;
            bytes->owner = self;
            ReleaseSRWLockExclusive(&guardLock);
            return 1;
        }
        // Waiting for itself would never end: the language leaves this undefined, and a stop
        // here is what a debugger can show.
        if (bytes->owner == self) {
            ReleaseSRWLockExclusive(&guardLock);
            std::terminate();
        }
        SleepConditionVariableSRW(&guardDone, &guardLock, INFINITE, 0);
    }
}

void __cxa_guard_release(std::uint64_t* guard) noexcept { finishGuard(guard, true); }

void __cxa_guard_abort(std::uint64_t* guard) noexcept { finishGuard(guard, false); }

// Like the runtime's own, this cannot report a failure: without memory or a storage index the
// process stops, as it would with the runtime's.
void* __emutls_get_address(emulatedVariable* variable) {
    std::uintptr_t number = __atomic_load_n(&variable->number, __ATOMIC_ACQUIRE);
    if (number == 0) {
        AcquireSRWLockExclusive(&numberLock);
        number = variable->number;
        if (number == 0) {
            // Atomic, since other threads read the count without the lock to size their arrays.
            number = __atomic_add_fetch(&numbersGiven, 1, __ATOMIC_ACQ_REL);
            __atomic_store_n(&variable->number, number, __ATOMIC_RELEASE);
        }
        ReleaseSRWLockExclusive(&numberLock);
    }
    if (!InitOnceExecuteOnce(&storageOnce, makeStorageIndex, nullptr, nullptr)) std::abort();

    auto* copies = static_cast<threadCopies*>(FlsGetValue(storageIndex));
    if (copies == nullptr || copies->count < number) {
        // Room for the variables numbered so far, so that a thread grows its array rarely.
        std::uintptr_t count = __atomic_load_n(&numbersGiven, __ATOMIC_ACQUIRE);
        if (count < number) count = number;
        const std::uintptr_t had = copies == nullptr ? 0 : copies->count;
        auto* grown = static_cast<threadCopies*>(
            std::realloc(copies, sizeof(threadCopies) + count * sizeof(void*)));
        if (grown == nullptr) std::abort();
        std::memset(grown->copies + had, 0, (count - had) * sizeof(void*));
        grown->count = count;
        if (!FlsSetValue(storageIndex, grown)) std::abort();
        copies = grown;
    }
    void*& copy = copies->copies[number - 1];
    if (copy == nullptr) copy = newCopy(*variable);
    return copy;
}

}  // extern "C"
