#pragma once

namespace plrai::testsupport {

// A loopback port with nothing listening on it, so a connection to it is refused; 0 when no
// port could be had.
int UnusedLoopbackPort();

}  // namespace plrai::testsupport
