#pragma once
// Every resource, control, command and message id of nimbpanel, one prefix
// per kind: IDD_ dialog templates, IDC_ controls, IDM_ menu commands, IDR_
// menus, IDI_ icons, IDB_ bitmaps, IDT_ timers, WM_APP_ private messages.
// Included by the resource script too, so it holds only #defines.

#define IDI_NIMBPANEL 1

#define IDB_PRODUCT 101
#define IDB_SUBDOMAIN 102
#define IDB_LOGBUTTONS 103

#define IDD_MAIN 201
#define IDD_SUBDOMAIN 202
#define IDD_LOG 203

#define IDR_MAIN_MENU 301
#define IDR_TRAY_MENU 302

// The main window (TDdnsAdminForm).
#define IDC_MAIN_SHAPE1 1001
#define IDC_MAIN_LABEL1 1002
#define IDC_MAIN_IMAGE3 1003
#define IDC_MAIN_LISTVIEW 1004
#define IDC_MAIN_FECHAR 1005
#define IDC_MAIN_CRIAR 1006
#define IDC_MAIN_INCLUIR 1007
#define IDC_MAIN_ALTERAR 1008
#define IDC_MAIN_MAIS 1009

// The subdomain dialog (TSubdomainForm); OK and Cancelar are IDOK and IDCANCEL.
#define IDC_SUB_LABEL1 1101
#define IDC_SUB_NOME 1102
#define IDC_SUB_LABEL3 1103
#define IDC_SUB_SENHA_LABEL 1104
#define IDC_SUB_IMAGE3 1105
#define IDC_SUB_SHAPE1 1106
#define IDC_SUB_SHAPE3 1107
#define IDC_SUB_SENHA 1108
#define IDC_SUB_ATIVO 1109
#define IDC_SUB_GROUP2 1110
#define IDC_SUB_IPVALIDO 1111
#define IDC_SUB_BEVEL1 1112
#define IDC_SUB_FECHAR_OPCOES 1113
#define IDC_SUB_OPCOES 1114
#define IDC_SUB_IPV6 1115
#define IDC_SUB_IPV4 1116

// The log window (TLogWindow).
#define IDC_LOG_LIST 1201
#define IDC_LOG_TOOLBAR 1202
#define IDC_LOG_PLAY 1203
#define IDC_LOG_PAUSE 1204

// Menu commands: PopupMenu1 of the main window and the tray icon's PopupMenu2.
#define IDM_EXCLUIR 2001
#define IDM_EXIBIR_MENSAGENS 2002
#define IDM_RESTAURAR 2003
#define IDM_FECHAR_PROGRAMA 2005

#define IDT_POLL 1

// WM_APP + 1: the tray icon's callback; WM_APP + 2: the start-up routine,
// posted before the message loop runs so that it comes at its first idle moment.
#define WM_APP_TRAY 0x8001
#define WM_APP_STARTUP 0x8002
