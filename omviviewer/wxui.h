#pragma once

#include <wx/wx.h>
// wx first: its GL canvas must see the toolkit's own GL set-up.
#include <wx/glcanvas.h>

#include <map>
#include <memory>
#include <osgGA/EventQueue>
#include <osgViewer/GraphicsWindow>

#include "obsviewer.h"
#include "omviui.h"
#include "wxframepresenter.h"

// Asks the GUI thread to build the viewer over the scene that the start-up thread handed over.
wxDECLARE_EVENT(wxEVT_SET_SCENE, wxCommandEvent);

// The scene library's key symbol for a toolkit key code; codes without a symbol of their own pass unchanged.
int keyCodeWx2Osg(int keyCode);

// Whether a key-down event is followed by a character event that tells the key's character (with its case
// and Shift), rather than being a key the scene library names by its code.
bool isCharacterKey(int keyCode, int unicodeKey);

// The key code that the Windows build hands to keyCodeWx2Osg for a key press and a key release alike: the code
// of special keys (300 to 396) and of codes below 65, otherwise the event's Unicode character.
int windowsCanvasKey(int keyCode, int unicodeKey);

// Queues the scene library's event for a toolkit mouse event; motion without a button queues nothing.
void queueMouseEvent(osgGA::EventQueue& queue, const wxMouseEvent& event);

// The user interface on the desktop toolkit.
class WxUI : public OmviUI {
public:
    void setupViewer() override;
    int run() override;

    wxFrame* frame = nullptr;
    osgViewer::GraphicsWindow* gw = nullptr;
};

class WxUIApp : public wxApp {
public:
    bool OnInit() override;
    // What the panels do to the scene is drawn at once, though the 3D view itself saw no input.
    int FilterEvent(wxEvent& event) override;
};

wxDECLARE_APP(WxUIApp);

class WxUILocalDataList;
class WxMultiData;

// The main window; renders one viewer frame per idle event once the viewer is published.
class WxUIMainFrame : public wxFrame {
public:
    WxUIMainFrame(wxFrame* parent, const wxString& title, const wxPoint& pos, const wxSize& size,
                  long style = wxDEFAULT_FRAME_STYLE);
    ~WxUIMainFrame() override;

    void SetViewer(ObsViewer* viewer) { _viewer = viewer; }
    // The panels whose jobs the window stops as it closes.
    void SetPanels(WxUILocalDataList* localData, WxMultiData* floodData);
    void OnIdle(wxIdleEvent& event);
    void OnSetScene(wxCommandEvent& event);
    // The window goes at once; imports and flood readings still running are cancelled and waited for briefly, and
    // those that have not stopped by then end with the process.
    void OnClose(wxCloseEvent& event);

private:
    osg::ref_ptr<ObsViewer> _viewer;
    WxUILocalDataList* localData = nullptr;
    WxMultiData* floodData = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// The OpenGL canvas, which is also the scene library's graphics window: toolkit input becomes GUI events.
class WxUIGraphicsWindow : public wxGLCanvas, public osgViewer::GraphicsWindow {
public:
    WxUIGraphicsWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                       const wxString& name);
    ~WxUIGraphicsWindow() override;

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnMouse(wxMouseEvent& event);

    void grabFocus() override;
    void grabFocusIfPointerInWindow() override;
    void useCursor(bool cursorOn) override;
    bool makeCurrentImplementation() override;
    void swapBuffersImplementation() override;
    bool valid() const override { return true; }
    bool realizeImplementation() override { return true; }
    bool isRealizedImplementation() const override { return true; }
    void closeImplementation() override {}
    bool releaseContextImplementation() override { return true; }

    static const int glAttributes[];

#ifdef _WIN32
    // presenter shows the canvas's frames and takes its input from now on.
    void presentThrough(WxFramePresenter* presenter);
#endif

private:
    // The window the user sees the frames in.
    wxWindow* shownWindow();

    std::unique_ptr<wxGLContext> context;
#ifdef _WIN32
    WxFramePresenter* presenter = nullptr;
#endif
    wxCursor _oldCursor;
    // Key code of a key-down whose character event is still to come, and the character each held key
    // was pressed as, so that its release names the same key.
    int pendingCharKey = 0;
    std::map<int, int> pressedCharacters;

    wxDECLARE_EVENT_TABLE();
};
