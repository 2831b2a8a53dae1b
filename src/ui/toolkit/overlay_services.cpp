#include "ui/toolkit/overlay_services.h"

namespace ui {

OverlayServices& overlay_services()
{
    static OverlayServices services;
    return services;
}

}  // namespace ui
