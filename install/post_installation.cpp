#include "install/post_installation.h"

#include "common/not_built.h"

int32_t tiro_instlprocess_post_installation(TIRO_Installer*, int32_t) {
    TIRO_NOT_BUILT("the install cache keeps the packages");
    return 0;
}
