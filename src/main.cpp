/*
 * Hands ownership of a new App to the console runner.
 */
#include <memory>

#include "framework/console_application.h"
#include "instrument/app.h"

// If the call returns, the exit status is 0.
int main(int argc, char** argv) {
  RunConsoleApplication(std::make_unique<App>(), argc, argv);
}
