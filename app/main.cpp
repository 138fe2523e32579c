// Entry point of varnock.
#include "app/driver.hpp"
#include "io/stream.hpp"
#include "par/par.hpp"

int main(int argc, char** argv) {
    sfstdout_setup();
    hold_messages();
    return varnock_main(argc, argv);
}
