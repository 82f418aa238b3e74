#pragma once

#include <wx/wx.h>
// wx first: the controls below need its base declarations.
#include <wx/checklst.h>
#include <wx/listctrl.h>

#include "floodsurfacechooser.h"
#include "localdataitems.h"
#include "localscene.h"
#include "scriptedfilechoices.h"

// The left column of the main window: the layer list, the local data list and the flood-data panel. Their
// handlers run on the GUI thread once the scene is handed over (the main window enables them then).

// The configuration's available layers, checked where visible; a check shows a layer, its removal hides it.
class WxUILayerList : public wxCheckListBox {
public:
    WxUILayerList(wxWindow* parent, wxWindowID id, const wxSize& size = wxDefaultSize);

    void OnCheck(wxCommandEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

// Imported files of the user's, newest first, above "Add new item..." which opens the file dialog; a double
// click (or Return) flies to an import and Delete removes it. A chosen file is read off the GUI thread and listed
// when it is done. One column of rows that scrolls when they do not fit;
// after an import (selected) or a deletion the list keeps the keys.
class WxUILocalDataList : public wxListCtrl {
public:
    WxUILocalDataList(wxWindow* parent, wxWindowID id);

    void OnActivate(wxListEvent& event);
    void OnKeyDown(wxListEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnIdle(wxIdleEvent& event);
    // The jobs of the imports being read.
    std::vector<BackgroundJob*> runningJobs() const { return items.runningJobs(); }

private:
    void importFile();
    // Rebuilds every row from the items, row i showing item i, and selects the row at selected (none for -1).
    void showItems(long selected);
    // The one column spans the list, or the longest label.
    void fitColumn();

    UILocalScene scene;
    LocalDataItems items;
    ScriptedFileChoices scriptedChoices;

    wxDECLARE_EVENT_TABLE();
};

class WxMultiData;

// A choice of the flood-data panel: reports its selections to the panel with its id.
class WxMultiChoice : public wxChoice {
public:
    WxMultiChoice(WxMultiData* parent, const wxArrayString& choices);

    void SetID(int newId) { id = newId; }
    int GetID() const { return id; }
    void OnChoice(wxCommandEvent& event);

private:
    int id = 0;
    WxMultiData* parent;

    wxDECLARE_EVENT_TABLE();
};

// The check box of the flood-data panel for depths draped on the terrain.
class WxCheckRelative : public wxCheckBox {
public:
    WxCheckRelative(WxMultiData* parent, wxWindowID windowId, const wxString& label);

    void SetID(int newId) { id = newId; }
    int GetID() const { return id; }
    void OnClick(wxCommandEvent& event);

private:
    int id = 0;
    WxMultiData* parent;

    wxDECLARE_EVENT_TABLE();
};

// The flood-data panel: a river section, one of its flow ranges and the relative switch; shows the matching
// flood surface.
class WxMultiData : public wxBoxSizer, public wxEvtHandler {
public:
    static constexpr int areaId = 0;
    static constexpr int levelId = 1;
    static constexpr int relativeId = 2;

    explicit WxMultiData(wxWindow* parent);
    ~WxMultiData() override;

    wxWindow* GetParentWindow() const { return parent; }
    // A control changed: the section, the range or the relative switch.
    void DataChanged(int id);
    // The jobs of the flood surfaces being read.
    std::vector<BackgroundJob*> runningJobs() const { return chooser.runningJobs(); }

private:
    // The parent's idle times: shows a surface once it has been read.
    void OnIdle(wxIdleEvent& event);

    wxWindow* parent;
    WxMultiChoice* area;
    WxMultiChoice* level;
    WxCheckRelative* relative;
    UILocalScene scene;
    FloodSurfaceChooser chooser;
};
