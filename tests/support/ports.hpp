#pragma once

namespace plrai::testsupport {

// A loopback port with nothing listening on it, so a connection to it is refused; 0 when no
// port could be had.
int UnusedLoopbackPort();

// A TCP socket listening on 127.0.0.1 at a port the kernel picks, with room for `backlog`
// connections not yet accepted, close-on-exec; sets `port`. -1 when it cannot be had.
int ListenOnLoopback(int backlog, int& port);

}  // namespace plrai::testsupport
