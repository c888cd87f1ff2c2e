// A deliberately faulty fuzz target: it reads the byte just behind its input.
// Replayed by the harness, AddressSanitizer must stop it there; see
// CMakeLists.txt.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    volatile uint8_t beyond = data[size];
    (void)beyond;
    return 0;
}
