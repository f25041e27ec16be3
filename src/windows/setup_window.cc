#include "setup_window.h"

#include "message.h"

namespace orvo::win {

int runSetupWindow() {
    message("not built yet");
    return 1;
}

}  // namespace orvo::win
