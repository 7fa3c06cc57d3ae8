// The application's single entry: builds the shell and runs the event loop until the overlay
// window closes. Never returns; the process ends inside it.
#pragma once

namespace orvane {

[[noreturn]] void run();

} // namespace orvane
