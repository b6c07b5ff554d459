/*
 * Tests the kernel32 thread, wait, handle, critical-section and interlocked functions, and the
 * stop facility that TerminateThread drives. Threads get their shared state through a struct or
 * atomic passed as the thread parameter, and they signal events so the test knows they have
 * reached the point being checked. Handle closes each handle once at the end of its scope, and
 * ExitCodeOnceEnded joins a thread before its exit code is compared. A stopped thread's blocked
 * wait ends with WAIT_FAILED and ERROR_OPERATION_ABORTED, platform::IsStopRequested turns true,
 * and every later wait fails too. Library objects derived from platform::Waitable join a wait next
 * to handles and are woken by platform::WakeWaiters.
 */
#include "KernelObject.h"
#include "ThreadStop.h"
#include "windows.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A kernel handle closed at the end of the scope.
class Handle {
public:
    // Takes ownership of the handle; nullptr means nothing to close.
    explicit Handle(HANDLE handle = nullptr)
        : m_handle(handle)
    {
    }
    ~Handle()
    {
        if (m_handle)
            CloseHandle(m_handle);
    }
    // Copying is deleted so that no two Handle objects close the same handle.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const
    {
        return m_handle;
    }

private:
    HANDLE m_handle;
};

// Unnamed event; it starts unset unless initialState says otherwise, and manualReset chooses
// between manual and automatic reset.
HANDLE NewEvent(BOOL manualReset, BOOL initialState = FALSE)
{
    return CreateEventW(nullptr, manualReset, initialState, nullptr);
}

// The exit code of a thread or process, once it has ended; WAIT_FAILED if the wait fails.
DWORD ExitCodeOnceEnded(HANDLE thread)
{
    // A thread that itself exits with WAIT_FAILED's value can't be told apart from a failed wait.
    DWORD code = WAIT_FAILED;
    if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &code))
        return WAIT_FAILED;
    return code;
}

// A thread, created suspended, that counts its runs.
HANDLE NewSuspendedCounter(std::atomic<int>& runs)
{
    // The lambda captures nothing, so it converts to a thread procedure; the thread's suspend
    // count starts at 1 and runs rises by one per run.
    return CreateThread(
        nullptr, 0,
        [](LPVOID raw) -> DWORD {
            ++*static_cast<std::atomic<int>*>(raw);
            return 0;
        },
        &runs, CREATE_SUSPENDED, nullptr);
}

// What a thread blocked on an event that is never set saw when its wait ended.
struct BlockedWaiter {
    // The event nothing sets; only a stop can end the thread's wait on it.
    HANDLE never = NewEvent(TRUE);
    std::atomic<DWORD> waitResult { 0 };
    std::atomic<DWORD> waitError { 0 };
    // The result of a zero-timeout wait on an event created already signalled, taken after the
    // stop.
    std::atomic<DWORD> laterWaitResult { 0 };
    std::atomic<bool> stopSeen { false };
    // Set before the thread blocks, so that a stop the test sends lands inside the wait and not
    // before it.
    HANDLE started = NewEvent(TRUE);
    // Closes both events; the test ends the thread before the waiter leaves its scope, so the
    // thread never uses them after this.
    ~BlockedWaiter()
    {
        CloseHandle(never);
        CloseHandle(started);
    }
    void Run()
    {
        // Each value below is read after the stop has ended the wait, so the test sees what a
        // stopped thread sees.
        SetEvent(started);
        waitResult = WaitForSingleObject(never, INFINITE);
        waitError = GetLastError();
        stopSeen = platform::IsStopRequested();
        const Handle signaled(NewEvent(TRUE, TRUE));
        laterWaitResult = WaitForSingleObject(signaled.get(), 0);
    }
    static DWORD WINAPI Proc(LPVOID self)
    {
        static_cast<BlockedWaiter*>(self)->Run();
        // The test expects the code TerminateThread gave, not this 7, which shows the stop's code
        // wins.
        return 7;
    }
};

}

TEST(Thread, RunsItsFunctionAndKeepsItsExitCode)
{
    struct Shared {
        // Manual-reset and unset, so the thread stays alive until the test has checked
        // STILL_ACTIVE and the timed-out wait.
        HANDLE go = NewEvent(TRUE);
        std::atomic<DWORD> idInside { 0 };
    } shared;
    DWORD id = 0;
    const Handle thread(CreateThread(
        nullptr, 0,
        [](LPVOID raw) -> DWORD {
            auto* shared = static_cast<Shared*>(raw);
            shared->idInside = GetCurrentThreadId();
            WaitForSingleObject(shared->go, INFINITE);
            return 1234;
        },
        &shared, 0, &id));
    ASSERT_NE(thread.get(), nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(shared.go);
    EXPECT_EQ(ExitCodeOnceEnded(thread.get()), 1234u);
    // The id seen inside the thread, the one CreateThread gave back and GetThreadId's answer must
    // all be the same.
    EXPECT_EQ(shared.idInside.load(), id);
    EXPECT_EQ(GetThreadId(thread.get()), id);
    EXPECT_NE(id, GetCurrentThreadId());
    CloseHandle(shared.go);
}

TEST(Thread, ExitThreadEndsTheThreadWithItsCode)
{
    // The procedure never returns: ExitThread ends it with 55. The 64 KiB is the stack size asked
    // for.
    const Handle thread(CreateThread(
        nullptr, 64 * 1024, [](LPVOID) -> DWORD { ExitThread(55); }, nullptr, 0, nullptr));
    EXPECT_EQ(ExitCodeOnceEnded(thread.get()), 55u);
}

TEST(Thread, CreatedSuspendedRunsOnlyOnceResumed)
{
    std::atomic<int> runs { 0 };
    const Handle thread(NewSuspendedCounter(runs));
    ASSERT_NE(thread.get(), nullptr);
    // Suspend count 1, so the thread hasn't run after 50 ms.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(runs.load(), 0);
    // SuspendThread and ResumeThread return the count before the change: 1 becomes 2, then 2 goes
    // back to 1 and the thread is still held.
    EXPECT_EQ(SuspendThread(thread.get()), 1u);
    EXPECT_EQ(ResumeThread(thread.get()), 2u);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
    // Going from 1 to 0 lets the thread run exactly once.
    EXPECT_EQ(ResumeThread(thread.get()), 1u);
    ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(runs.load(), 1);
}

TEST(Wait, ReportsWhichObjectsSatisfiedTheWait)
{
    struct Case {
        const char* name;
        bool firstSignaled;
        bool secondSignaled;
        BOOL waitAll;
        DWORD expected;
    } cases[] = {
        { "any, none signalled", false, false, FALSE, WAIT_TIMEOUT },
        { "any, second signalled", false, true, FALSE, WAIT_OBJECT_0 + 1 },
        { "any, both signalled gives the lowest", true, true, FALSE, WAIT_OBJECT_0 },
        { "all, one signalled", true, false, TRUE, WAIT_TIMEOUT },
        { "all, both signalled", true, true, TRUE, WAIT_OBJECT_0 },
    };
    // Each case makes fresh events, so what one case signals or consumes can't reach the next. A
    // wait for any reports WAIT_OBJECT_0 plus the index of the lowest signalled object.
    for (const Case& c : cases) {
        const Handle first(NewEvent(TRUE, c.firstSignaled));
        const Handle second(NewEvent(TRUE, c.secondSignaled));
        const HANDLE both[] = { first.get(), second.get() };
        EXPECT_EQ(WaitForMultipleObjects(2, both, c.waitAll, 10), c.expected) << c.name;
    }
}

TEST(Wait, AutoResetEventsReleaseOneWaitEachAndOnlyWhenAWaitSucceeds)
{
    const Handle automatic(NewEvent(FALSE, TRUE));
    const Handle manual(NewEvent(TRUE, TRUE));
    const Handle unset(NewEvent(TRUE));
    const HANDLE withUnset[] = { automatic.get(), unset.get() };
    // A wait for all that fails takes nothing from the events it saw signalled.
    EXPECT_EQ(WaitForMultipleObjects(2, withUnset, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The automatic event is still signalled after the failed wait for all; the first single wait
    // takes it and the second times out.
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // A manual event stays signalled through any number of waits until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual.get()));
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Wait, SetEventWakesAThreadBlockedWithoutTimeOut)
{
    // Automatic reset keeps the event signalled until some wait takes it, so the waiter succeeds
    // whether SetEvent comes before or after it blocks.
    const Handle event(NewEvent(FALSE));
    std::atomic<DWORD> result { WAIT_FAILED };
    std::thread waiter([&] { result = WaitForSingleObject(event.get(), INFINITE); });
    SetEvent(event.get());
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(Wait, ALibrarysOwnObjectWaitsTogetherWithHandles)
{
    // What user32's message queue does: state of its own, changed outside the wait lock, and a
    // wake-up after each change.
    struct Flag : platform::Waitable {
        std::atomic<bool> raised { false };
        bool IsSignaled() const override
        {
            // Read without the wait lock; platform::WakeWaiters makes a blocked wait look at it
            // again.
            return raised.load();
        }
        void Acquire() override
        {
            // Called only when a wait takes the flag, so a successful wait clears it.
            raised = false;
        }
    } flag;
    const Handle event(NewEvent(FALSE));
    const HANDLE handles[] = { event.get() };
    platform::Waitable* const extra[] = { &flag };
    // Extra objects are numbered after the handles, so the flag counts as index 1.
    EXPECT_EQ(platform::WaitForHandles(handles, extra, platform::WaitMode::Any, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread raiser([&] {
        flag.raised = true;
        platform::WakeWaiters();
    });
    // The raiser sets the flag and calls WakeWaiters; without the wake-up this wait, which has no
    // timeout, might never look at the flag again.
    EXPECT_EQ(platform::WaitForHandles(handles, extra, platform::WaitMode::Any, INFINITE), WAIT_OBJECT_0 + 1);
    raiser.join();
    EXPECT_FALSE(flag.raised.load()) << "acquired";
    flag.raised = true;
    // A wait for all needs the event too; the flag stays raised because a failed wait takes
    // nothing.
    EXPECT_EQ(platform::WaitForHandles(handles, extra, platform::WaitMode::All, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(event.get());
    // The successful wait for all takes the flag, so it is down again for the last check.
    EXPECT_EQ(platform::WaitForHandles(handles, extra, platform::WaitMode::All, 0), WAIT_OBJECT_0);
    // With no handles and the flag down, the wait over the library object alone times out.
    EXPECT_EQ(platform::WaitForHandles({}, extra, platform::WaitMode::Any, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the queue alone";
}

TEST(Wait, NeverTakesASignalItReportsAsATimeOut)
{
    // An object that becomes signalled while the wait is under way, as if set right at its
    // deadline: a wait either takes it and says so, or leaves it alone.
    struct LateSignal : platform::Waitable {
        mutable int looks = 0;
        int taken = 0;
        bool IsSignaled() const override
        {
            // False on the first look, then true until taken: a wait that looks twice finds it, a
            // wait that reports after one look doesn't.
            return ++looks >= 2 && taken == 0;
        }
        void Acquire() override
        {
            ++taken;
        }
    };
    // For each timeout, WAIT_OBJECT_0 must come with exactly one Acquire, and WAIT_TIMEOUT with
    // none.
    for (DWORD timeout : { 0u, 5u }) {
        LateSignal late;
        platform::Waitable* const objects[] = { &late };
        const DWORD result = platform::WaitForObjects(objects, platform::WaitMode::Any, timeout);
        EXPECT_EQ(result == WAIT_OBJECT_0, late.taken == 1) << "time-out " << timeout << ", result " << result;
    }
}

TEST(Wait, FailsOnBadInput)
{
    const Handle event(NewEvent(TRUE, TRUE));
    // Closed at once, so the value it holds no longer names an object.
    const HANDLE closed = NewEvent(TRUE);
    ASSERT_TRUE(CloseHandle(closed));
    // One entry more than MAXIMUM_WAIT_OBJECTS, every entry the same valid event.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& h : many)
        h = event.get();
    const HANDLE twice[] = { event.get(), event.get() };
    const HANDLE null = nullptr;
    struct Case {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    } cases[] = {
        { "null handle", 1, &null, FALSE, ERROR_INVALID_HANDLE },
        { "closed handle", 1, &closed, FALSE, ERROR_INVALID_HANDLE },
        { "no handles", 0, many, FALSE, ERROR_INVALID_PARAMETER },
        { "too many handles", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER },
        { "one object twice in a wait for all", 2, twice, TRUE, ERROR_INVALID_PARAMETER },
    };
    for (const Case& c : cases) {
        // The error is cleared first, so the check shows the error the wait itself set.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // A repeated object is an error only in a wait for all.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "the same object twice in a wait for any";
}

TEST(Sleep, LastsAtLeastItsTimeByTheTickCount)
{
    const ULONGLONG before = GetTickCount64();
    Sleep(25);
    const ULONGLONG after = GetTickCount64();
    // The 25 ms sleep must show on the 64-bit tick count as a gap of at least 25.
    EXPECT_GE(after - before, 25u);
    // The difference is in DWORD arithmetic, so it stays small even if the low 32 bits wrapped
    // between the two reads.
    EXPECT_LE(GetTickCount() - static_cast<DWORD>(after), 1000u) << "GetTickCount is the low 32 bits";
}

TEST(Handle, AreSmallMultiplesOfFourNotReusedAtOnceAndFailWhenClosedTwice)
{
    const HANDLE first = NewEvent(TRUE);
    ASSERT_NE(first, nullptr);
    // Handle values are multiples of four and below 0x40000000.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 4, 0u);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(first), 0x40000000u);
    ASSERT_TRUE(CloseHandle(first));
    const Handle second(NewEvent(TRUE));
    // A new event doesn't take the value of the handle just closed, so a second close of that
    // value fails and doesn't end the new object.
    EXPECT_NE(second.get(), first);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
    // The current-thread pseudo-handle can be closed, and closing it succeeds.
    EXPECT_TRUE(CloseHandle(GetCurrentThread())) << "pseudo-handles need no closing";

    const Handle thread(CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr));
    SetLastError(0);
    // An object of the wrong type for the call is reported as ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetEvent(thread.get())) << "a thread is not an event";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Handle, DuplicatingThePseudoHandleGivesAHandleOtherThreadsCanWaitOn)
{
    const Handle done(NewEvent(TRUE));
    HANDLE self = nullptr;
    std::atomic<DWORD> result { 0 };
    std::thread worker([&] {
        // The duplicate is a real handle to the worker thread, which other threads can wait on
        // once the pseudo-handle's thread has ended.
        ASSERT_TRUE(DuplicateHandle(
            GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE, DUPLICATE_SAME_ACCESS));
        SetEvent(done.get());
        result = WaitForSingleObject(self, 10); // not signalled while it runs
    });
    worker.join();
    // Takes ownership of the duplicate so it is closed at the end of the test.
    const Handle duplicate(self);
    EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(duplicate.get(), INFINITE), WAIT_OBJECT_0) << "signalled once the thread ended";
}

TEST(StopFacility, WakesABlockedWaitThatThenFailsAndEndsWithTheGivenCode)
{
    BlockedWaiter waiter;
    const Handle thread(CreateThread(nullptr, 0, BlockedWaiter::Proc, &waiter, 0, nullptr));
    // Waits until the thread is about to block, so the stop arrives while it waits.
    ASSERT_EQ(WaitForSingleObject(waiter.started, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(TerminateThread(thread.get(), 42));
    EXPECT_EQ(ExitCodeOnceEnded(thread.get()), 42u) << "the code TerminateThread gave, not the function's";
    EXPECT_EQ(waiter.waitResult.load(), WAIT_FAILED);
    EXPECT_EQ(waiter.waitError.load(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(waiter.stopSeen.load());
    EXPECT_EQ(waiter.laterWaitResult.load(), WAIT_FAILED) << "every later wait fails too";
    // Stopping a thread that has already ended still succeeds and leaves its exit code at 42.
    EXPECT_TRUE(TerminateThread(thread.get(), 1)) << "an ended thread";
    EXPECT_EQ(ExitCodeOnceEnded(thread.get()), 42u);
}

TEST(StopFacility, CutsSleepShortAndStopsThreadsKernel32DidNotMake)
{
    const Handle asleep(NewEvent(TRUE));
    std::atomic<DWORD> tid { 0 };
    // A std::thread, not made by CreateThread, so it is stopped through a handle from OpenThread
    // by its id.
    std::thread sleeper([&] {
        tid = GetCurrentThreadId();
        SetEvent(asleep.get());
        Sleep(INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(asleep.get(), INFINITE), WAIT_OBJECT_0);
    const Handle thread(OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, tid));
    ASSERT_NE(thread.get(), nullptr);
    // Cuts Sleep(INFINITE) short; join would never return without it, and the exit code becomes 3.
    EXPECT_TRUE(TerminateThread(thread.get(), 3));
    sleeper.join();
    EXPECT_EQ(ExitCodeOnceEnded(thread.get()), 3u);
}

TEST(StopFacility, AThreadStoppedBeforeItStartsNeverRuns)
{
    std::atomic<int> runs { 0 };
    const Handle thread(NewSuspendedCounter(runs));
    // Stopped while its suspend count is 1: ResumeThread reports that 1, the thread ends with 9,
    // and the counter never runs.
    EXPECT_TRUE(TerminateThread(thread.get(), 9));
    EXPECT_EQ(ResumeThread(thread.get()), 1u);
    EXPECT_EQ(ExitCodeOnceEnded(thread.get()), 9u);
    EXPECT_EQ(runs.load(), 0);
}

TEST(StopFacility, DoesNotCutACriticalSectionShort)
{
    struct Shared {
        CRITICAL_SECTION section;
        HANDLE running = NewEvent(TRUE);
        std::atomic<bool> entered { false };
        std::atomic<DWORD> waitAfterwards { 0 };
    } shared;
    InitializeCriticalSection(&shared.section);
    // The main thread holds the section, so the new thread blocks in EnterCriticalSection.
    EnterCriticalSection(&shared.section);
    const Handle thread(CreateThread(
        nullptr, 0,
        [](LPVOID raw) -> DWORD {
            auto* shared = static_cast<Shared*>(raw);
            SetEvent(shared->running);
            EnterCriticalSection(&shared->section);
            shared->entered = true;
            LeaveCriticalSection(&shared->section);
            // A thread waiting on its own handle would never be released; it returns only because
            // a stop is pending, and it returns WAIT_FAILED.
            shared->waitAfterwards = WaitForSingleObject(GetCurrentThread(), INFINITE);
            return 0;
        },
        &shared, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(shared.running, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(TerminateThread(thread.get(), 6));
    // The stop doesn't break the wait to enter the section, so the thread is still there after 20
    // ms.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 20), static_cast<DWORD>(WAIT_TIMEOUT)) << "still waiting to enter";
    // Once the section is free the thread enters and leaves it, and then its next wait fails
    // because of the stop.
    LeaveCriticalSection(&shared.section);
    EXPECT_EQ(ExitCodeOnceEnded(thread.get()), 6u);
    EXPECT_TRUE(shared.entered.load());
    EXPECT_EQ(shared.waitAfterwards.load(), WAIT_FAILED);
    DeleteCriticalSection(&shared.section);
    CloseHandle(shared.running);
}

TEST(StopFacility, CallsTheWakeupsOfTheStoppedThreadOnly)
{
    const Handle registered(NewEvent(TRUE));
    const Handle release(NewEvent(TRUE));
    std::atomic<int> wakes { 0 };
    std::atomic<DWORD> tid { 0 };
    std::thread blocked([&] {
        tid = GetCurrentThreadId();
        // Registers a wake-up for this thread only, for as long as the object lives.
        const platform::StopWakeup wakeup([&] { ++wakes; });
        SetEvent(registered.get());
        // Blocks outside the platform's waits until the wake-up (or the test) lets it go.
        while (!platform::IsStopRequested() && WaitForSingleObject(release.get(), 0) != WAIT_OBJECT_0)
            std::this_thread::yield();
    });
    // Registered on the main thread; if it were called, wakes would rise by 100.
    const platform::StopWakeup other([&] { wakes += 100; });
    ASSERT_EQ(WaitForSingleObject(registered.get(), INFINITE), WAIT_OBJECT_0);
    const Handle thread(OpenThread(THREAD_TERMINATE, FALSE, tid));
    // The second stop of the same thread doesn't call the wake-up again, so wakes ends at 1, not 2
    // or 101.
    EXPECT_TRUE(TerminateThread(thread.get(), 0));
    EXPECT_TRUE(TerminateThread(thread.get(), 0));
    // Lets the thread go if it hasn't already left through IsStopRequested, so join can't hang.
    SetEvent(release.get());
    blocked.join();
    EXPECT_EQ(wakes.load(), 1);
}

TEST(CriticalSection, IsRecursiveForItsOwnerAndExcludesOthers)
{
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 100));
    EnterCriticalSection(&section);
    // The owner can enter again; the section is now held twice.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    std::atomic<BOOL> otherGotIt { TRUE };
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&section); }).join();
    EXPECT_FALSE(otherGotIt.load());
    LeaveCriticalSection(&section);
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&section); }).join();
    // One leave of two still leaves the section held, so the other thread's try fails.
    EXPECT_FALSE(otherGotIt.load()) << "still held once";
    LeaveCriticalSection(&section);
    std::thread([&] {
        otherGotIt = TryEnterCriticalSection(&section);
        LeaveCriticalSection(&section);
    }).join();
    EXPECT_TRUE(otherGotIt.load());

    long counter = 0; // plain, guarded only by the section
    // Nested enters test re-entry under contention. Two threads doing 100000 increments each give
    // exactly 200000 only if the section excludes the other thread.
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            EnterCriticalSection(&section);
            EnterCriticalSection(&section);
            ++counter;
            LeaveCriticalSection(&section);
            LeaveCriticalSection(&section);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 200000);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnTheValuesWindowsDocuments)
{
    LONG value = 5;
    // Increment and decrement return the new value; ExchangeAdd and Exchange return the old one: 5
    // plus 10 makes 15, then Exchange returns 15 and stores 3.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 5);
    EXPECT_EQ(InterlockedExchange(&value, 3), 15);
    // CompareExchange always returns the old value and swaps only if that value equals the
    // comparand: 3 against 4 keeps 3, 3 against 3 stores 9.
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 3) << "no exchange when the comparand differs";
    EXPECT_EQ(value, 3);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 3), 3);
    EXPECT_EQ(value, 9);
    int a = 0, b = 0;
    PVOID pointer = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&pointer, nullptr), &b);
    EXPECT_EQ(pointer, nullptr);
}

namespace {

// A thread that counts without pause until told to quit, having noted where its stack is.
struct Spinner {
    // Relaxed increments are enough, because only changes in the count are watched.
    std::atomic<long> progress { 0 };
    std::atomic<bool> quit { false };
    // Lets the test check a stack pointer read from the thread's context against where the
    // thread's own locals are.
    std::atomic<ULONG_PTR> stackMark { 0 }; // the address of its first local
};

// Starts spinner's thread and returns once it counts.
HANDLE StartSpinning(Spinner& spinner)
{
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID raw) -> DWORD {
            auto* spinner = static_cast<Spinner*>(raw);
            int mark = 0;
            spinner->stackMark = reinterpret_cast<ULONG_PTR>(&mark);
            while (!spinner->quit.load())
                spinner->progress.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        &spinner, 0, nullptr);
    // Yields until the count moves, so the thread is in its loop when this returns; if
    // CreateThread fails, the loop is skipped and null is returned.
    while (thread && spinner.progress.load() == 0)
        std::this_thread::yield();
    return thread;
}

}

TEST(Suspend, TheContextOfASuspendedThreadIsWhereItStopped)
{
    Spinner spinner;
    const Handle thread(StartSpinning(spinner));

    CONTEXT context {};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    // GetThreadContext refuses a running thread with ERROR_INVALID_PARAMETER, and it refuses the
    // calling thread too.
    EXPECT_FALSE(GetThreadContext(thread.get(), &context)) << "a running thread";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetThreadContext(GetCurrentThread(), &context)) << "the caller";

    ASSERT_EQ(SuspendThread(thread.get()), 0u);
    // Once suspended, a null CONTEXT pointer fails with ERROR_NOACCESS.
    EXPECT_FALSE(GetThreadContext(thread.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    ASSERT_TRUE(GetThreadContext(thread.get(), &context));
    ResumeThread(thread.get());
    // It spins in this program's code, on its own stack, near its first local (which a function
    // that calls nothing may keep below the stack pointer).
    HMODULE module = nullptr;
    // Looks up the module that holds the saved instruction pointer, without adding a reference; it
    // must be the test executable.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(context.Rip), &module));
    EXPECT_EQ(module, GetModuleHandleW(nullptr));
    const DWORD64 mark = spinner.stackMark.load();
    // The absolute distance between Rsp and the mark, worked out without unsigned underflow, must
    // be under 64 KiB.
    EXPECT_LT(std::max(context.Rsp, mark) - std::min(context.Rsp, mark), 64u * 1024) << context.Rsp << " " << mark;

    spinner.quit = true;
    ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
}

TEST(Suspend, ASuspendedSpinningThreadMakesNoProgressUntilResumedTwice)
{
    Spinner spinner;
    const Handle thread(StartSpinning(spinner));
    // Suspended twice, the count goes 0, 1, 2; a sleep of 30 ms then shows no progress.
    EXPECT_EQ(SuspendThread(thread.get()), 0u);
    EXPECT_EQ(SuspendThread(thread.get()), 1u);
    const long frozen = spinner.progress.load();
    Sleep(30);
    EXPECT_EQ(spinner.progress.load(), frozen);
    // Resuming from 2 to 1 still holds the thread.
    EXPECT_EQ(ResumeThread(thread.get()), 2u);
    Sleep(30);
    EXPECT_EQ(spinner.progress.load(), frozen) << "still suspended once";
    EXPECT_EQ(ResumeThread(thread.get()), 1u);
    while (spinner.progress.load() == frozen)
        std::this_thread::yield();
    // ResumeThread on a running thread reports 0 and changes nothing.
    EXPECT_EQ(ResumeThread(thread.get()), 0u) << "a running thread";
    // A suspend right after a resume finds the thread still leaving its parking place; it must
    // hold the thread there at once.
    for (int round = 0; round < 10; ++round) {
        // Each round suspends right after a resume, and the count must stay still for 10 ms after
        // that.
        ASSERT_EQ(SuspendThread(thread.get()), 0u) << "round " << round;
        ASSERT_EQ(ResumeThread(thread.get()), 1u) << "round " << round;
        ASSERT_EQ(SuspendThread(thread.get()), 0u) << "round " << round;
        const long held = spinner.progress.load();
        Sleep(10);
        EXPECT_EQ(spinner.progress.load(), held) << "round " << round;
        ASSERT_EQ(ResumeThread(thread.get()), 1u) << "round " << round;
    }
    spinner.quit = true;
    ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
    // An ended thread can't be suspended, and a null handle fails with ERROR_INVALID_HANDLE; both
    // return (DWORD)-1.
    EXPECT_EQ(SuspendThread(thread.get()), static_cast<DWORD>(-1)) << "an ended thread";
    EXPECT_EQ(SuspendThread(nullptr), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
