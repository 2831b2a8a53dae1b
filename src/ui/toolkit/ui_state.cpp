/*
 * Hands out the one shared UI record, built on first use.
 */
#include "ui/toolkit/ui_state.h"

namespace ui {

UiShared& ui_shared()
{
    static UiShared shared;
    return shared;
}

}  // namespace ui
