// The fork gate: a fork waits until no thread of ours is inside OpenSSL or a
// libcurl call that may enter it. OpenSSL's locks know nothing of fork, so a
// child forked while one of our threads held one would wait on it for ever
// at its own first digest, signature or TLS handshake.
//
// Take it shared, one call at a time, around each such call:
//
//   { std::shared_lock gate(support::fork_gate()); HMAC(...); }
//
// It must be the innermost lock. While holding it a thread takes no other
// lock of ours and not the interpreter lock, logs nothing, calls no Python
// and never takes the gate again: the forking thread waits for the holders
// while it holds all of those. (libcurl's own share locks are allowed: no
// fork waits for them.) A waiting fork keeps new holders out, so a stream of
// calls cannot starve it; a fork waits only for the calls already under way.
#pragma once

namespace solvane::support {

class ForkGate {
 public:
  // SharedLockable, for std::shared_lock.
  void lock_shared();
  void unlock_shared();
};

// The process's gate. Its fork handler is registered when the library is
// loaded, before every other of ours, so that a fork passes it last.
ForkGate& fork_gate();

}  // namespace solvane::support
