#include "install/usb_space.h"

#include "common/not_built.h"

int32_t TIRO_UsbValidateAvailableSpace(TIRO_Installer* /*installer*/) {
    TIRO_NOT_BUILT("a USB update's space is not checked; the update fails");
    return 36;
}

int32_t TIRO_UsbSetResumeCopyPath(TIRO_Installer* /*installer*/) {
    TIRO_NOT_BUILT("a USB update does not resume; the update fails");
    return 36;
}
