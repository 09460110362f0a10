// Identifiers of the program's menu, keys, controls and icon.
#pragma once

#define IDI_PROGRAM 1
#define IDM_MAIN 100
#define IDA_ALWAYS 101  // keys that work wherever the focus is
#define IDA_PLAYER 102  // keys that the pages' own controls take when they have the focus

#define ID_OPEN 1001
#define ID_TEST_PICTURE 1002
#define ID_EXIT 1003
#define ID_PLAY 1010
#define ID_PREVIOUS 1011
#define ID_NEXT 1012
#define ID_ORIGINAL 1013
#define ID_LOOP 1014
#define ID_BACK_SECOND 1015
#define ID_FORWARD_SECOND 1016
#define ID_SAVE 1020
#define ID_REVERT 1021
#define ID_SETTINGS_PAGE 1030
#define ID_ABOUT_PAGE 1031

#define ID_POSITION 2001
#define ID_STATUS 2002
#define ID_PAGES 2003
#define ID_VIDEO 2004
