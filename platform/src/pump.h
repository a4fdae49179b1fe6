// What the queues tell the pump: when the thread's last full pass began.
#pragma once

namespace message_window __attribute__((visibility("hidden"))) {

// Called as a pass of the event loop handles what is posted.
void NotePass();

} // namespace message_window
