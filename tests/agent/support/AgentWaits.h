#pragma once
// How long the agent's tests wait for it: as long as the agent may take by its
// own time-outs, never less. A wait that ends early costs nothing.

#include "engine/DdnsUpdater.h"

// A step with no wait of the agent's own in it: a reply, a port published.
const int quickStepMs = 10000;
// A step that stops engines (the service's stop, a subdomain stopped or
// deleted): one engine's stop wait, all of them together, then a quick step.
const int engineStopStepMs = DdnsUpdater::stopWaitMs + quickStepMs;
