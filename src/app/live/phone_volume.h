// What the phone's volume worker does for the program: the side volume keys, which the
// program hands the worker, come back as steps of the program's own volume, shown on
// its volume bar where the live picture or the volume overlay is in front.
#pragma once

namespace live {

// On the thread that runs the program's message loop, before the loop.
void start_phone_volume_worker();
void stop_phone_volume_worker();
// One side key as the worker takes it (+1 up, -1 down).
void phone_volume_key(int step);

}  // namespace live
