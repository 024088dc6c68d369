// Resource ids of the plug-in: the options dialog, its controls and the
// string table. Shared by VellPlugin.rc and by the code that shows the dialog.
#pragma once

// String table. Only the library description has an entry; the category and
// class-name ids are asked for by the class descriptor and have none.
#define IDS_LIBDESCRIPTION              1
#define IDS_CATEGORY                    2
#define IDS_CLASS_NAME                  3

// The options dialog.
#define IDD_PANEL                       106

// Its controls (OK and Cancel use the system ids 1 and 2).
#define IDC_EXPORT_TYPE                 1001
#define IDC_NORMALS                     1002
#define IDC_TANGENTS                    1003
#define IDC_VERTEX_COLOR                1004
#define IDC_UV_SET_COUNT                1005
#define IDC_START_FRAME                 1006
#define IDC_END_FRAME                   1007
#define IDC_POS_THRESHOLD               1008
#define IDC_ROT_THRESHOLD               1009
#define IDC_SCALE_THRESHOLD             1010
#define IDC_SOURCE_ROOT                 1011
#define IDC_TARGET_ROOT                 1012
#define IDC_BROWSE_SOURCE               1013
#define IDC_BROWSE_TARGET               1014

#ifndef IDC_STATIC
#define IDC_STATIC                      (-1)
#endif
