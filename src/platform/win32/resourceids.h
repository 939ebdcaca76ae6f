#pragma once
// Numbers of the launcher's Windows resources, shared by the resource script
// (src/res/launcher.rc) and the window. Plain macros: windres reads this file.

#define IDD_PROGRESS 102
#define IDR_MAINFRAME 128
#define IDB_BACKGROUND 145
#define IDB_LOGO_BRAND 152
#define IDB_LOGO 153
// The same pictures for 150% and 200%.
#define IDB_BACKGROUND_150 154
#define IDB_LOGO_BRAND_150 155
#define IDB_LOGO_150 156
#define IDB_BACKGROUND_200 157
#define IDB_LOGO_BRAND_200 158
#define IDB_LOGO_200 159
#define IDC_PROGRESS 1000
#define IDC_STATUS 1007
#define IDC_BACKGROUND 1010
#define IDC_RETRY 1012
#define IDC_LOGO 1013
#define IDS_RETRY 102
#define IDS_UNZIP_PREFIX 112
