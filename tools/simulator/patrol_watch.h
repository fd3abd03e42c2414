// The write patrol as the simulator shows it: the accounting record in block 5 of the sandbox's
// "/dev/hd0", and the passive partition catching up with the active one.
#pragma once

#include "tools/simulator/sim.h"

namespace sim {

// For --aged-patrol: block 5 holds a signed record whose budget started 31 days ago, with no
// block copied yet, and the active partition holds an image of its own (the passive one stays
// empty), so that the patrol has a month's budget and something to copy. False with a printed
// reason on failure.
bool PrepareAgedPatrol();

// The vehicle clock's first date starts the patrol: shows block 5 signed by it, or, with
// --aged-patrol, its count growing as the patrol copies.
void PlayWritePatrol(Context& ctx);

// Once the stick's download entry has stopped the patrol: shows block 5 and how far the passive
// partition matches the active one (compared at once: the installation that follows writes it).
void ShowWritePatrolStopped(Context& ctx);
// Later (with --aged-patrol): shows block 5 unchanged since the stop.
void ShowWritePatrolFrozen(Context& ctx);

}  // namespace sim
