// How many DIB sections the code under test holds, for the leak checks of
// both targets.
#pragma once

namespace test {

// DIB sections made by CreateDIBSection and not yet deleted. Natively the
// platform counts them; for Windows this program's imports of
// CreateDIBSection and DeleteObject are redirected, on the first call, to
// counting wrappers, since neither GDI nor Wine tells a process its count
// (Wine's GetGuiResources answers 0). Compare two calls, never a number.
long LiveDibSections();

}  // namespace test
