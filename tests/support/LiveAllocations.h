#pragma once
// Counts the blocks that the calling thread took from operator new and has
// not given back, so that a test can show that a step frees what it made.
// Only programs that compile LiveAllocations.cpp in count (it replaces the
// global operator new and delete); other threads' blocks do not count.

long liveAllocations();
