#pragma once
// Counts calls of the global operator new in the stretcher tests.

namespace pitch::test {
long allocationCount();
}
