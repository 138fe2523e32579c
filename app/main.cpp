// Entry point of varnock.
#include "app/driver.hpp"
#include "io/stream.hpp"

int main(int argc, char** argv) {
    sfstdout_setup();
    return varnock_main(argc, argv);
}
