// zorbel.core.threadcheck: which thread plays which role, checked in debug builds.
//
// The headers tag each operation with the thread it belongs to ([audio-thread], [host UI thread],
// [window thread], [GUI pool], [any thread]). Two of those threads are the host's, and only the
// format client sees which they are: it records the audio thread in process/run and the host UI
// thread where the host opens the editor (VST3 createView, LV2 UI instantiation). Where a tag
// requires one of them (every call into the host because of the editor, the editor operations,
// the editor feed), ZB_EXPECT_THREAD checks the calling thread against the record.
//
// The record lives with each plug-in instance (Client::threadRoles): two instances may run on two
// audio threads. A role not recorded yet is not checked. A failed check is counted and logged
// (the first few in the process) and the call goes on: it shows a wrong thread in tests and in a
// debug build in a host, without ending the host.
//
// The checks exist where ZB_THREAD_CHECKS is 1: debug builds, and the format clients' test
// builds, which define it. Release builds compile both macros away; the record's two words stay
// in every build, so checked and unchecked code can share one Client.
#pragma once

#include <atomic>
#include <cstdint>

#ifndef ZB_THREAD_CHECKS
#ifdef NDEBUG
#define ZB_THREAD_CHECKS 0
#else
#define ZB_THREAD_CHECKS 1
#endif
#endif

namespace zorbel {

enum class ThreadRole : uint8_t { Audio = 0, HostUI = 1 };

class ThreadRoles {
 public:
  // The calling thread now plays `role` for this instance. [any thread]
  void record(ThreadRole role);
  // True when `role` is not recorded or the calling thread plays it. [any thread]
  bool isCurrent(ThreadRole role) const;
  // isCurrent, and when false a counted, logged failure naming `what`. [any thread]
  void expect(ThreadRole role, const char* what) const;

 private:
  std::atomic<uintptr_t> threads[2] = {0, 0};
};

// A token for the calling thread, unique among the threads alive (never 0). [any thread]
uintptr_t currentThreadToken();

// Failed checks since the process started. [any thread]
uint64_t threadCheckFailures();

}  // namespace zorbel

#if ZB_THREAD_CHECKS
#define ZB_RECORD_THREAD(roles, role) (roles).record(::zorbel::role)
#define ZB_EXPECT_THREAD(roles, role, what) (roles).expect(::zorbel::role, what)
#else
#define ZB_RECORD_THREAD(roles, role) ((void)0)
#define ZB_EXPECT_THREAD(roles, role, what) ((void)0)
#endif
