#pragma once

#include <functional>

namespace kl {

// Runs `work` on a thread that nobody waits for, for a wait that may never end (a
// look at a share that hangs): the caller gives up on it and the thread ends when
// the wait does. False when no thread could be started; `work` has then not run.
//
// Not std::thread::detach: under Windows its runtime can fail to let go of a
// thread that is just ending ("No such process"), and the thread object that still
// holds it then ends the program.
bool runDetached(std::function<void()> work);

}  // namespace kl
