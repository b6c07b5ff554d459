/*
 * Implements the kernel32 thread API on Linux threads. Each thread that kernel32 meets gets a
 * shared ThreadObject, kept in a process-wide registry by kernel thread id, and a SuspendCell per
 * id that is never freed. CreateThread starts a detached pthread in ThreadStart, which registers
 * the thread and waits out any initial suspend count before it runs the start routine; other
 * threads are registered on demand by CurrentThreadObject or OpenThread. A thread-local
 * CurrentThread ends the object and unregisters it when its thread exits. SuspendThread parks a
 * thread by queuing a signal whose handler saves the registers and sleeps on a futex over the
 * suspend count until ResumeThread brings it to zero; registry locks are held with that signal
 * blocked. TerminateThread only records a stop request and runs the thread's StopWakeup callbacks,
 * which the thread observes through IsStopRequested.
 */
#include "processthreadsapi.h"

#include "ThreadObject.h"
#include "errhandlingapi.h"
#include "synchapi.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

// How long SuspendThread waits for the thread to park before it reports success anyway (the
// thread then parks as soon as it unblocks the signal).
constexpr int ParkTimeoutMilliseconds = 2000;

struct ThreadRegistry {
    std::mutex mutex;
    // Threads by id, from their first sighting to their end.
    std::unordered_map<pid_t, std::shared_ptr<ThreadObject>> threads;
    // Raw pointers that are never deleted, so a later thread that reuses an id also reuses its
    // cell.
    std::unordered_map<pid_t, SuspendCell*> cells;
};

ThreadRegistry& Registry()
{
    // Never destroyed: threads end while the process exits.
    static ThreadRegistry* registry = new ThreadRegistry;
    return *registry;
}

// Registry lock held.
SuspendCell* CellFor(pid_t tid)
{
    // operator[] inserts a null slot on the first lookup of a tid, so one lookup both finds and
    // reserves the entry.
    SuspendCell*& cell = Registry().cells[tid];
    if (!cell)
        cell = new SuspendCell;
    return cell;
}

// Registry lock held.
std::shared_ptr<ThreadObject> FindOrMakeThread(pid_t tid)
{
    // Reuses the object registered for this tid if there is one; otherwise it makes one bound to
    // the tid's cell, so every handle opened for the same live thread shares one object.
    std::shared_ptr<ThreadObject>& entry = Registry().threads[tid];
    if (!entry) {
        entry = std::make_shared<ThreadObject>(tid);
        entry->m_suspend = CellFor(tid);
    }
    return entry;
}

void FinishThread(ThreadObject& thread)
{
    UpdateWaitState([&] {
        // A requested stop wins over the returned code: if TerminateThread(h, 7) came first and
        // the function then returned 0, the exit code is 7.
        thread.m_exitCode = thread.m_stopRequested.load() ? thread.m_stopExitCode.load() : thread.m_returnedExitCode;
        thread.m_ended = true;
    });
}

thread_local ThreadObject* t_object = nullptr; // the object that t_current holds, for quick looks
thread_local bool t_ended = false;
// Cache of gettid for GetCurrentThreadId; 0 means not yet read.
thread_local pid_t t_tid = 0;

// The calling thread's hold on its own object; ends the object when the thread ends, however it
// ends (its function returns, ExitThread, or a thread kernel32 did not make).
struct CurrentThread {
    std::shared_ptr<ThreadObject> object;
    ~CurrentThread()
    {
        // Later calls from other thread-exit code (exit handlers, on the main thread) get a state of
        // their own that no one can stop.
        t_object = nullptr;
        // Set before the early return, so a thread that never adopted an object also gets
        // throwaway objects from now on.
        t_ended = true;
        if (!object)
            return;
        FinishThread(*object);
        ThreadRegistry& registry = Registry();
        SuspendSafeLock lock(registry.mutex);
        auto found = registry.threads.find(object->m_tid);
        // Erases only its own entry: if the tid was reused and the slot already holds a newer
        // thread's object, that entry stays.
        if (found != registry.threads.end() && found->second == object)
            registry.threads.erase(found);
    }
};

thread_local CurrentThread t_current;

void AdoptCurrentThread(std::shared_ptr<ThreadObject> object)
{
    t_object = object.get();
    t_current.object = std::move(object);
}

long Futex(std::atomic<int>* word, int operation, int value, const timespec* timeout)
{
    // The private flag restricts the futex to this process, which is the only place these words
    // are shared.
    return syscall(SYS_futex, reinterpret_cast<int*>(word), operation | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

void WaitWhileSuspended(SuspendCell& cell)
{
    // Rereads the count after each wake, so a spurious wake or a new suspend keeps the thread
    // waiting; the wait returns at once if the count has already changed from the value passed.
    for (int count; (count = cell.count.load()) > 0;)
        Futex(&cell.count, FUTEX_WAIT, count, nullptr);
}

// Runs on the suspended thread, and only uses what is safe in a signal handler.
void OnSuspendSignal(int, siginfo_t* info, void* interrupted)
{
    // Only signals queued by SendSuspendSignal carry SI_QUEUE and a cell pointer; any other
    // delivery of this signal is ignored.
    if (info->si_code != SI_QUEUE || !info->si_value.sival_ptr)
        return;
    // The futex syscalls below may change errno, and the interrupted code must find it unchanged
    // on return.
    const int savedErrno = errno;
    SuspendCell& cell = *static_cast<SuspendCell*>(info->si_value.sival_ptr);
    std::memcpy(cell.registers, static_cast<const ucontext_t*>(interrupted)->uc_mcontext.gregs, sizeof cell.registers);
    // The thread clears parked before its last look at the count, and a suspender raises the count
    // before it looks at parked: a suspend that comes while the thread is still leaving either
    // finds it parked or is seen by it, and never waits for a signal that this handler blocks.
    for (;;) {
        cell.parked.store(1);
        // Counting parkings, rather than only setting parked, lets a suspender detect a new
        // parking even when the flag was already 1 from an earlier one.
        cell.parkings.fetch_add(1);
        Futex(&cell.parkings, FUTEX_WAKE, INT_MAX, nullptr);
        WaitWhileSuspended(cell);
        cell.parked.store(0);
        if (cell.count.load() == 0)
            break;
    }
    errno = savedErrno;
}

void InstallSuspendHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action { };
        action.sa_sigaction = OnSuspendSignal;
        // SA_RESTART restarts system calls that the parking interrupted instead of failing them
        // with EINTR.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SuspendSignal(), &action, nullptr);
    });
}

bool SendSuspendSignal(pid_t tid, SuspendCell* cell)
{
    siginfo_t info {};
    info.si_signo = SuspendSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_ptr = cell;
    // The tgid-and-tid form targets exactly one thread of this process, and si_value carries the
    // cell so the handler needs no lookup.
    return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, SuspendSignal(), &info) == 0;
}

// False when the thread ended before it could park.
bool WaitUntilParked(pid_t tid, SuspendCell& cell, int parkingsBefore)
{
    const timespec slice { 0, 10 * 1000 * 1000 };
    // Polls in 10 ms slices, up to 200 slices for the 2000 ms limit, and stops as soon as the
    // parkings count moves.
    for (int waited = 0; cell.parkings.load() == parkingsBefore && waited < ParkTimeoutMilliseconds; waited += 10) {
        Futex(&cell.parkings, FUTEX_WAIT, parkingsBefore, &slice);
        // Signal 0 only tests whether the thread still exists; a failure means it ended before it
        // parked.
        if (cell.parkings.load() == parkingsBefore && syscall(SYS_tgkill, getpid(), tid, 0) != 0)
            return false;
    }
    return true;
}

struct Launch {
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    int initialSuspendCount;
};

void* ThreadStart(void* raw)
{
    // Takes ownership of the Launch that CreateThread released, so it is freed however this
    // function returns.
    std::unique_ptr<Launch> launch(static_cast<Launch*>(raw));
    const std::shared_ptr<ThreadObject> object = launch->object;
    {
        ThreadRegistry& registry = Registry();
        SuspendSafeLock lock(registry.mutex);
        const pid_t tid = gettid();
        object->m_suspend = CellFor(tid);
        // Set under the lock before m_tid is published, so by the time CreateThread returns the
        // handle, the cell is already in place and holds the CREATE_SUSPENDED count.
        object->m_suspend->count = launch->initialSuspendCount;
        // Overwrites any older entry for this tid; CurrentThread's destructor erases only a
        // matching object.
        registry.threads[tid] = object;
        object->m_tid = tid;
    }
    AdoptCurrentThread(object);
    // Releases CreateThread, which blocks until m_tid is no longer 0.
    object->m_tid.notify_all();
    // With CREATE_SUSPENDED the count is 1, so the thread sleeps here until ResumeThread lowers it
    // to 0 and wakes the futex.
    WaitWhileSuspended(*object->m_suspend);
    // A thread stopped before it started never runs its function.
    if (!object->m_stopRequested.load())
        object->m_returnedExitCode = launch->start(launch->parameter);
    // Returning leads to the thread-local destructors, where CurrentThread finishes the object
    // with the code stored above.
    return nullptr;
}

std::shared_ptr<ThreadObject> LiveThread(HANDLE hThread)
{
    std::shared_ptr<ThreadObject> thread = ReferenceHandleAs<ThreadObject>(hThread);
    // An ended thread, or an object made for a thread after its end, has nothing to suspend or
    // read, so it is refused with ERROR_ACCESS_DENIED; a null result from the handle lookup is
    // passed through unchanged.
    if (thread && (thread->m_ended.load() || !thread->m_suspend)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return thread;
}

}

DWORD ThreadObject::CurrentExitCode() const
{
    // The exit code is written before m_ended, so once ended reads true, the code beside it is
    // final.
    return m_ended.load() ? m_exitCode.load() : STILL_ACTIVE;
}

std::shared_ptr<ThreadObject> CurrentThreadObject()
{
    // Fast path with no lock once the thread has adopted its object.
    if (t_object)
        return t_current.object;
    // After CurrentThread's destructor has run, hands out an unregistered object, so no code that
    // runs at exit can recreate a registry entry.
    if (t_ended)
        return std::make_shared<ThreadObject>(GetCurrentThreadId());
    ThreadRegistry& registry = Registry();
    SuspendSafeLock lock(registry.mutex);
    AdoptCurrentThread(FindOrMakeThread(GetCurrentThreadId()));
    return t_current.object;
}

SuspendSafeLock::SuspendSafeLock(std::mutex& mutex)
    : m_mutex(mutex)
{
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SuspendSignal());
    // Blocks the signal before taking the mutex and, in the destructor, unlocks before restoring
    // the mask, so a suspend sent meanwhile is delivered only after the table is released.
    pthread_sigmask(SIG_BLOCK, &suspend, &m_previous);
    m_mutex.lock();
}

SuspendSafeLock::~SuspendSafeLock()
{
    m_mutex.unlock();
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

int SuspendSignal()
{
    // Computed once, because SIGRTMIN is read at run time.
    static const int signal = SIGRTMIN + 2;
    return signal;
}

bool IsStopRequested()
{
    // Uses the cached object when the thread has one; otherwise it adopts or makes one through
    // CurrentThreadObject.
    const ThreadObject* self = t_object ? t_object : CurrentThreadObject().get();
    return self->m_stopRequested.load();
}

struct StopWakeup::Registration {
    std::shared_ptr<ThreadObject> thread;
    std::function<void()> wake;
};

StopWakeup::StopWakeup(std::function<void()> wake)
    : m_registration(new Registration { CurrentThreadObject(), std::move(wake) })
{
    std::lock_guard lock(m_registration->thread->m_wakeupsMutex);
    // The list holds a pointer into the heap Registration, which stays put until the destructor
    // removes it under the same mutex that TerminateThread holds while calling wakeups.
    m_registration->thread->m_wakeups.push_back(&m_registration->wake);
}

StopWakeup::~StopWakeup()
{
    {
        ThreadObject& thread = *m_registration->thread;
        std::lock_guard lock(thread.m_wakeupsMutex);
        // Removed under the lock before the delete, so TerminateThread can never call a freed
        // function.
        std::erase(thread.m_wakeups, &m_registration->wake);
    }
    delete m_registration;
}

}

using namespace platform;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>(0);
    auto launch = std::make_unique<Launch>(
        Launch { object, lpStartAddress, lpParameter, (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0 });
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Detached, because the thread's end is tracked through its ThreadObject and no join is ever
    // made.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (dwStackSize)
        pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(dwStackSize, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, ThreadStart, launch.get());
    pthread_attr_destroy(&attributes);
    if (error) {
        // Every pthread_create failure is reported as ERROR_NOT_ENOUGH_MEMORY; the unique_ptr
        // still owns the Launch and frees it.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    launch.release(); // the thread owns it now
    // Waits for ThreadStart to publish the tid, so the returned id is real and the handle can
    // already be suspended or opened.
    object->m_tid.wait(0);
    if (lpThreadId)
        *lpThreadId = static_cast<DWORD>(object->m_tid.load());
    return InsertHandle(std::move(object));
}

extern "C" void WINAPI ExitThread(DWORD dwExitCode)
{
    CurrentThreadObject()->m_returnedExitCode = dwExitCode;
    // pthread_exit runs the thread-local destructors, so CurrentThread finishes the object with
    // this code unless a stop was requested.
    pthread_exit(nullptr);
}

extern "C" BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode)
{
    const std::shared_ptr<ThreadObject> thread = ReferenceHandleAs<ThreadObject>(hThread);
    if (!thread)
        return FALSE;
    {
        std::lock_guard lock(thread->m_wakeupsMutex);
        // A second call changes nothing and still succeeds: the first exit code stays.
        if (thread->m_stopRequested.load())
            return TRUE;
        thread->m_stopExitCode = dwExitCode;
        thread->m_stopRequested = true;
        // The wakeups run while the mutex is held, so none of them can be unregistered and freed
        // during its call.
        for (std::function<void()>* wake : thread->m_wakeups)
            (*wake)();
    }
    // Lets waiters recheck their state now that a stop is requested.
    WakeWaiters();
    return TRUE;
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    // Accepts any handle whose object is an ExitingObject, not only threads.
    const std::shared_ptr<ExitingObject> thread = ReferenceHandleAs<ExitingObject>(hThread);
    if (!thread)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = thread->CurrentExitCode();
    return TRUE;
}

extern "C" HANDLE WINAPI GetCurrentThread()
{
    // The same constant on every call and on every thread.
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

extern "C" DWORD WINAPI GetCurrentThreadId()
{
    if (!t_tid) {
        // A child forked from this thread must not keep the parent thread's id.
        static std::once_flag once;
        // The fork handler clears the cached id in the child; it is registered once per process,
        // on first use.
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { t_tid = 0; }); });
        t_tid = gettid();
    }
    return static_cast<DWORD>(t_tid);
}

extern "C" DWORD WINAPI GetThreadId(HANDLE Thread)
{
    const std::shared_ptr<ThreadObject> thread = ReferenceHandleAs<ThreadObject>(Thread);
    // Gives 0 for a handle that is not a thread.
    return thread ? static_cast<DWORD>(thread->m_tid.load()) : 0;
}

extern "C" HANDLE WINAPI OpenThread(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId)
{
    const pid_t tid = static_cast<pid_t>(dwThreadId);
    char path[64];
    struct stat info { };
    // Access and inheritance are ignored. An id above INT_MAX, such as 0x80000000, turns negative
    // as a pid_t and fails here with ERROR_INVALID_PARAMETER.
    if (tid > 0) {
        std::snprintf(path, sizeof path, "/proc/self/task/%d", tid);
        // A directory under /proc/self/task means a thread of this process.
        if (stat(path, &info) == 0) {
            ThreadRegistry& registry = Registry();
            std::shared_ptr<ThreadObject> thread;
            {
                SuspendSafeLock lock(registry.mutex);
                thread = FindOrMakeThread(tid);
            }
            return InsertHandle(std::move(thread));
        }
        std::snprintf(path, sizeof path, "/proc/%d", tid);
        // The id exists, but outside this process.
        if (stat(path, &info) == 0) {
            SetLastError(ERROR_ACCESS_DENIED); // a thread of another process
            return nullptr;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

extern "C" DWORD WINAPI SuspendThread(HANDLE hThread)
{
    const std::shared_ptr<ThreadObject> thread = LiveThread(hThread);
    if (!thread)
        return static_cast<DWORD>(-1);
    InstallSuspendHandler();
    SuspendCell& cell = *thread->m_suspend;
    // The loop raises the count by one without going past MAXIMUM_SUSPEND_COUNT, even when other
    // suspends and resumes run at the same time.
    int previous = cell.count.load();
    do {
        if (previous >= MAXIMUM_SUSPEND_COUNT) {
            SetLastError(ERROR_SIGNAL_REFCOUNT_EXCEEDED);
            return static_cast<DWORD>(-1);
        }
    } while (!cell.count.compare_exchange_weak(previous, previous + 1));
    // Only the first suspend of a running thread sends the signal: a call that moves the count
    // from 0 to 1 returns 0 once the thread has parked, and the next call only moves it from 1 to
    // 2 and returns 1.
    if (previous == 0 && !cell.parked.load()) {
        const int parkingsBefore = cell.parkings.load();
        // The parkings count is read before the signal, so a parking that happens before the wait
        // starts is still seen.
        if (!SendSuspendSignal(thread->m_tid, &cell) || !WaitUntilParked(thread->m_tid, cell, parkingsBefore)) {
            // Undoes this call's increment, so a thread that ended leaves the count as it was
            // before.
            cell.count.fetch_sub(1);
            SetLastError(ERROR_ACCESS_DENIED); // the thread has just ended
            return static_cast<DWORD>(-1);
        }
    }
    return static_cast<DWORD>(previous);
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread)
{
    const std::shared_ptr<ThreadObject> thread = LiveThread(hThread);
    if (!thread)
        return static_cast<DWORD>(-1);
    SuspendCell& cell = *thread->m_suspend;
    int previous = cell.count.load();
    do {
        // An unsuspended thread stays at 0 and gets 0 back, just as one resumed from a count of 1
        // does.
        if (previous == 0)
            return 0;
    } while (!cell.count.compare_exchange_weak(previous, previous - 1));
    if (previous == 1)
        Futex(&cell.count, FUTEX_WAKE, INT_MAX, nullptr);
    return static_cast<DWORD>(previous);
}

extern "C" BOOL WINAPI GetThreadContext(HANDLE hThread, LPCONTEXT lpContext)
{
    if (!lpContext) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const std::shared_ptr<ThreadObject> thread = LiveThread(hThread);
    if (!thread)
        return FALSE;
    const SuspendCell& cell = *thread->m_suspend;
    // Registers exist only while the thread is parked in the handler; a thread that is suspended
    // but still on its way to park is refused.
    if (cell.count.load() == 0 || cell.parked.load() == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto value = [&cell](int index) { return static_cast<DWORD64>(cell.registers[index]); };
    // Each group is filled only when all of its flag bits are set; other fields of the context are
    // left as the caller passed them.
    if ((lpContext->ContextFlags & CONTEXT_CONTROL) == CONTEXT_CONTROL) {
        lpContext->Rip = value(REG_RIP);
        lpContext->Rsp = value(REG_RSP);
        lpContext->EFlags = static_cast<DWORD>(value(REG_EFL));
        // CS is the low word of the kernel's CS-GS-FS word; SS is not kept there, and on x86-64
        // Linux it is always the user data selector.
        lpContext->SegCs = static_cast<WORD>(value(REG_CSGSFS) & 0xFFFF);
        lpContext->SegSs = 0x2B;
    }
    if ((lpContext->ContextFlags & CONTEXT_INTEGER) == CONTEXT_INTEGER) {
        lpContext->Rax = value(REG_RAX);
        lpContext->Rcx = value(REG_RCX);
        lpContext->Rdx = value(REG_RDX);
        lpContext->Rbx = value(REG_RBX);
        lpContext->Rbp = value(REG_RBP);
        lpContext->Rsi = value(REG_RSI);
        lpContext->Rdi = value(REG_RDI);
        lpContext->R8 = value(REG_R8);
        lpContext->R9 = value(REG_R9);
        lpContext->R10 = value(REG_R10);
        lpContext->R11 = value(REG_R11);
        lpContext->R12 = value(REG_R12);
        lpContext->R13 = value(REG_R13);
        lpContext->R14 = value(REG_R14);
        lpContext->R15 = value(REG_R15);
    }
    return TRUE;
}
