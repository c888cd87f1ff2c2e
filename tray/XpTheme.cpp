/*
 * Initialises the common controls' standard, list view and bar classes, reporting whether that
 * succeeded.
 */
#include "XpTheme.h"

#include <windows.h>
#include <commctrl.h>

bool initVisualStyle()
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES;
    return InitCommonControlsEx(&controls) != FALSE;
}
