// How the process gives memory back to the system. glibc keeps what threads
// free in per-thread arenas and returns little of it by itself, so a
// long-running server that runs large analyses on many threads grows with
// each one; elsewhere the system allocator returns free memory on its own
// and these only ask it to do so sooner. Thread-safe.
#pragma once

namespace tarvolk::platform {

// Lets the allocator use at most `arenas` arenas for all threads (glibc:
// M_ARENA_MAX); best called before threads start. Nothing elsewhere.
void LimitAllocatorArenas(int arenas);

// Returns the free memory the allocator holds to the system (glibc:
// malloc_trim of every arena; macOS: the zones' pressure relief). Costs a
// walk over the free lists: meant for the end of a large analysis.
void ReleaseFreeMemory();

// Asks for a ReleaseFreeMemory once the work in progress has let go of what
// it holds (an analysis' answer is freed only after it has been sent).
void ReleaseFreeMemoryLater();

// Does the release asked for by ReleaseFreeMemoryLater, if any; cheap when
// none was asked for. Meant for the end of each answered request.
void ReleaseFreeMemoryIfAsked();

}  // namespace tarvolk::platform
