/* demo/installer/resource.h: control ids shared by the demo installer and its dialog. */
#ifndef DEMO_INSTALLER_RESOURCE_H
#define DEMO_INSTALLER_RESOURCE_H

#define IDD_SETUP       100
#define IDC_PACKAGE     101
#define IDC_TARGET      102
#define IDC_DELETE_SELF 103

#endif
