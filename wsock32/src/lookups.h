// Asynchronous host look-ups: WSAAsyncGetHostByName and its cancelling.
#pragma once

namespace wsock32 {

// Forgets every pending request and wakes the workers waiting on one.
void CancelAllLookups();

} // namespace wsock32
