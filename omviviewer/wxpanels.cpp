#include "wxpanels.h"

#include <algorithm>
#include <osgDB/FileNameUtils>

#include "omvilib/base/omviconfig.h"
#include "omvilib/base/xputils.h"
#include "omviui.h"

namespace {

const char* const noSection = "/";
const char* const fileDialogWildcard =
    "KML files (*.kml)|*.kml|SHP files (*.shp)|*.shp|GRD files (*.grd)|*.grd|IVE files (*.ive)|*.ive|"
    "other files (*.*)|*.*";

}  // namespace

wxBEGIN_EVENT_TABLE(WxUILayerList, wxCheckListBox) EVT_CHECKLISTBOX(wxID_ANY, WxUILayerList::OnCheck)
    wxEND_EVENT_TABLE()

        WxUILayerList::WxUILayerList(wxWindow* parent, wxWindowID id, const wxSize& size)
    : wxCheckListBox(parent, id, wxDefaultPosition, size, 0, nullptr, 0, wxDefaultValidator, "layer_check_list") {
    const OmviConfig* config = OmviConfig::getInstance();
    const auto& visible = config->getVisibleLayers();
    for (const std::string& layer : config->getAvailableLayers()) {
        const unsigned item = Append(wxString::FromUTF8(layer.c_str()));
        if (std::find(visible.begin(), visible.end(), layer) != visible.end()) Check(item);
    }
}

void WxUILayerList::OnCheck(wxCommandEvent& event) {
    const int item = event.GetInt();
    const auto& available = OmviConfig::getInstance()->getAvailableLayers();
    if (item < 0 || item >= static_cast<int>(available.size())) return;
    // A copy: the configuration's listeners may run while the name is in use.
    const std::string layer = available[item];
    if (IsChecked(item))
        OmviConfig::getInstance()->addLayer(layer);
    else
        OmviConfig::getInstance()->removeLayer(layer);
}

wxBEGIN_EVENT_TABLE(WxUILocalDataList, wxListCtrl) EVT_LIST_ITEM_ACTIVATED(wxID_ANY, WxUILocalDataList::OnActivate)
    EVT_LIST_KEY_DOWN(wxID_ANY, WxUILocalDataList::OnKeyDown) EVT_SIZE(WxUILocalDataList::OnSize)
        EVT_IDLE(WxUILocalDataList::OnIdle) wxEND_EVENT_TABLE()

    // Report rows without a header rather than the toolkit's list mode, which wraps into columns and clips.
    WxUILocalDataList::WxUILocalDataList(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL,
                 wxDefaultValidator, "local_data_list"),
      scene(OmviUIFactory::getInstance()) {
    InsertColumn(0, "");
    showItems(-1);
}

void WxUILocalDataList::OnActivate(wxListEvent& event) {
    const long index = event.GetIndex();
    if (index < 0 || index >= GetItemCount()) return;
    // The node's address as a long, as the log entry has it (on 64-bit Windows a long holds its low half).
    logMessage(LOG_INFO, "Clicked (%ld): %ld; mask %ld", index, static_cast<long>(GetItemData(index)),
               event.GetItem().GetMask());
    if (!items.flyTo(index, scene)) importFile();
}

void WxUILocalDataList::OnKeyDown(wxListEvent& event) {
    const long index = event.GetIndex();
    if (event.GetKeyCode() != WXK_DELETE || index < 0 || index >= GetItemCount()) {
        event.Skip();
        return;
    }
    if (items.remove(index, scene)) showItems(index);
}

void WxUILocalDataList::OnSize(wxSizeEvent& event) {
    event.Skip();
    fitColumn();
}

void WxUILocalDataList::OnIdle(wxIdleEvent& event) {
    event.Skip();
    if (items.poll(scene)) showItems(0);
}

void WxUILocalDataList::showItems(long selected) {
    // The toolkit's list keeps row numbers of its own (the rows last clicked) that deleting a row leaves behind,
    // and a later click then reads past the rows: emptying the list resets them.
    DeleteAllItems();
    for (size_t i = 0; i < items.size(); ++i) {
        const long row = InsertItem(static_cast<long>(i), wxString::FromUTF8(items.label(i).c_str()));
        SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(items.node(i)));
    }
    // Laid out now, not at the next idle time: until then the toolkit's list ignores clicks, and it ignores keys
    // until it has a current row again, which the layout gives it.
    Update();
    if (selected >= 0 && selected < GetItemCount()) {
        SetItemState(selected, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        EnsureVisible(selected);
    }
    fitColumn();
}

void WxUILocalDataList::fitColumn() {
    if (GetColumnCount() == 0) return;
    SetColumnWidth(0, wxLIST_AUTOSIZE);
    const int width = GetClientSize().x;
    if (GetColumnWidth(0) < width) SetColumnWidth(0, width);
}

void WxUILocalDataList::importFile() {
    std::string path;
    if (scriptedChoices.active()) {
        if (!scriptedChoices.next(path)) return;
    } else {
        wxFileDialog dialog(GetParent(), "Choose a local data file...", "", "", fileDialogWildcard,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "local_data_file_dlg");
        if (dialog.ShowModal() != wxID_OK) return;
        // UTF-8 throughout: a name outside the C locale's characters must still open and show.
        path = dialog.GetPath().utf8_string();
    }
    const std::string name = osgDB::getSimpleFileName(path);
    logMessage(LOG_INFO, "Got file: %s, %s", path.c_str(), name.c_str());
    items.startImport(path, scene);
    // The file dialog had the keys; the user goes on in the list.
    SetFocus();
}

wxBEGIN_EVENT_TABLE(WxMultiChoice, wxChoice) EVT_CHOICE(wxID_ANY, WxMultiChoice::OnChoice) wxEND_EVENT_TABLE()

    WxMultiChoice::WxMultiChoice(WxMultiData* parent, const wxArrayString& choices)
    : wxChoice(parent->GetParentWindow(), -1, wxDefaultPosition, wxDefaultSize, choices), parent(parent) {
    SetSelection(0);
}

void WxMultiChoice::OnChoice(wxCommandEvent&) {
    if (parent) parent->DataChanged(id);
}

wxBEGIN_EVENT_TABLE(WxCheckRelative, wxCheckBox) EVT_CHECKBOX(wxID_ANY, WxCheckRelative::OnClick) wxEND_EVENT_TABLE()

    WxCheckRelative::WxCheckRelative(WxMultiData* parent, wxWindowID windowId, const wxString& label)
    : wxCheckBox(parent->GetParentWindow(), windowId, label), parent(parent) {}

void WxCheckRelative::OnClick(wxCommandEvent&) {
    if (parent) parent->DataChanged(id);
}

WxMultiData::WxMultiData(wxWindow* parent)
    : wxBoxSizer(wxVERTICAL), parent(parent), scene(OmviUIFactory::getInstance()), chooser(scene) {
    wxArrayString sections;
    sections.Add(noSection);
    for (const FloodSection& section : floodSections()) sections.Add(section.name);
    area = new WxMultiChoice(this, sections);
    area->SetID(areaId);
    level = new WxMultiChoice(this, wxArrayString(1, noSection));
    level->SetID(levelId);
    relative = new WxCheckRelative(this, -1, "Relativne visine");
    relative->SetID(relativeId);
    Add(area, 1, wxEXPAND);
    Add(new wxStaticText(parent, -1, "Razpon pretoka [m3/s]"), 0, wxEXPAND);
    Add(level, 1, wxEXPAND);
    Add(relative, 1, wxEXPAND);
    parent->Bind(wxEVT_IDLE, &WxMultiData::OnIdle, this);
}

WxMultiData::~WxMultiData() { parent->Unbind(wxEVT_IDLE, &WxMultiData::OnIdle, this); }

void WxMultiData::OnIdle(wxIdleEvent& event) {
    event.Skip();
    chooser.poll();
}

void WxMultiData::DataChanged(int id) {
    switch (id) {
        case areaId: {
            level->Clear();
            for (const char* range : chooser.chooseSection(area->GetStringSelection().utf8_string()))
                level->Append(range);
            if (!level->IsEmpty()) level->SetSelection(0);
            break;
        }
        case levelId:
            chooser.chooseRange(level->GetSelection());
            break;
        case relativeId:
            chooser.setRelative(relative->IsChecked());
            break;
    }
}
