// Fork gates: a fork waits until no thread of ours is inside a call that
// takes a lock the child would find taken for good, and keeps new callers
// out until it is done.
//
// fork_gate() guards OpenSSL and the libcurl calls that may enter it.
// OpenSSL's locks know nothing of fork, so a child forked while one of our
// threads held one would wait on it for ever at its own first digest,
// signature or TLS handshake. Take it shared, one call at a time:
//
//   { std::shared_lock gate(support::fork_gate()); HMAC(...); }
//
// A gate must be the innermost lock. The OpenSSL gate's fork waits for the
// holders inside fork(), after the other prepare handlers took their locks
// and, for a fork from Python, holding the interpreter lock: while holding
// that gate a thread takes no other lock of ours, logs nothing, calls no
// Python, needs no interpreter lock and never takes the gate again.
// (libcurl's own share locks are allowed: no fork waits for them.) An owner
// that closes its gate holding none of those locks and with the interpreter
// lock given up, as the Python module's thread-state gate is closed in
// os.fork's before-hook, may let its holders need the interpreter lock.
// A waiting fork keeps new holders out, so a stream of calls cannot starve
// it; a fork waits only for the calls already under way, never for another
// fork. Closes are counted: forks under way at once (on other threads, or
// nested in one on the same thread) share the closed gate, as no holder is
// inside while one is under way, and new holders wait until all are done.
// The owner undoes each of its closes exactly once.
#pragma once

namespace solvane::support {

class ForkGate {
 public:
  ForkGate();
  ForkGate(const ForkGate&) = delete;
  ForkGate& operator=(const ForkGate&) = delete;

  // SharedLockable, for std::shared_lock.
  void lock_shared();
  void unlock_shared();

  // The fork handlers of the gate's owner. The child has only the forking
  // thread; one that waited at the gate's mutex in the parent may have left
  // it taken, or be counted as a fork waiting or under way, so the child
  // starts the gate anew. A reopen with no fork under way does nothing.
  void close_for_fork();
  void reopen_in_parent();
  void reopen_in_child();

  // Whether a fork under way holds the gate closed now.
  bool closed() const;

 private:
  struct State;
  State* state_;  // never freed: threads may still pass the gate at exit
};

// The gate of OpenSSL and libcurl. Its fork handler is registered when the
// library is loaded, before every other of ours, so that a fork passes it
// last.
ForkGate& fork_gate();

}  // namespace solvane::support
