/*
 * Builds the desktop window and connects it to the scene library. OnInit lays out the left column
 * of panels beside the GL canvas and keeps the panels disabled. setupViewer queues wxEVT_SET_SCENE
 * to the frame; its handler binds the viewer's camera to the canvas, sizes the viewport, publishes
 * the viewer, enables the panels and starts idle processing. From then on, each idle event drives
 * the viewer and asks for another. The canvas turns toolkit keys and mouse input into the scene
 * library's event queue, setting the modifiers before each event. Command events other than UI
 * updates post a redraw request.
 */
#include "wxui.h"

#include <wx/image.h>

#include "omvilib/base/redrawrequest.h"
#include "omvilib/base/xputils.h"
#include "wxpanels.h"

wxDEFINE_EVENT(wxEVT_SET_SCENE, wxCommandEvent);

wxIMPLEMENT_APP_NO_MAIN(WxUIApp);

namespace {

constexpr int layerListWidth = 192;
// In a small window the two lists shrink to this height and scroll, and the view to this size, so that the left
// column's other controls stay whole; the window goes no smaller.
constexpr int minListHeight = 72;
constexpr int minViewSide = 160;
// The constructor ORs this into the canvas style so that a resize repaints the whole canvas.
constexpr long fullRepaintOnResize = wxFULL_REPAINT_ON_RESIZE;

// static_cast does no check, so the factory's instance must be a WxUI.
WxUI* wxUI() { return static_cast<WxUI*>(OmviUIFactory::getInstance()); }

// The scene library's number of a toolkit mouse button (1 left, 2 middle, 3 right), or 0 for others.
int osgButton(const wxMouseEvent& event) {
    switch (event.GetButton()) {
        case wxMOUSE_BTN_LEFT:
            return 1;
        case wxMOUSE_BTN_MIDDLE:
            return 2;
        case wxMOUSE_BTN_RIGHT:
            return 3;
        default:
            return 0;
    }
}

// The scene library learns the modifiers only from the events, so each queued event carries them.
void setModifiers(osgGA::EventQueue& queue, const wxKeyboardState& state) {
    // Only the left-hand modifier bits are used. The mask is rebuilt from nothing on each event,
    // so a released modifier is cleared by the next event.
    int mask = 0;
    if (state.ShiftDown()) mask |= osgGA::GUIEventAdapter::MODKEY_LEFT_SHIFT;
    if (state.ControlDown()) mask |= osgGA::GUIEventAdapter::MODKEY_LEFT_CTRL;
    if (state.AltDown()) mask |= osgGA::GUIEventAdapter::MODKEY_LEFT_ALT;
    queue.getCurrentEventState()->setModKeyMask(mask);
}

// Every control of the left column: all children of the main window but the canvas.
void enablePanels(wxWindow* frame, wxWindow* canvas, bool enable) {
    // Only direct children of the frame are touched, so the static labels are included.
    for (wxWindow* child : frame->GetChildren())
        if (child != canvas) child->Enable(enable);
}

}  // namespace

// RGBA, double-buffered, with a 16-bit depth buffer; the trailing 0 ends the attribute list.
const int WxUIGraphicsWindow::glAttributes[] = {WX_GL_RGBA, WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE, 16, 0};

// Numpad plus and minus become the plain characters '+' and '-'. Any code not listed, such as 65,
// is returned as it came.
int keyCodeWx2Osg(int keyCode) {
    using K = osgGA::GUIEventAdapter::KeySymbol;
    switch (keyCode) {
        case WXK_DELETE:
            return K::KEY_Delete;
        case WXK_SHIFT:
            return K::KEY_Shift_L;
        case WXK_ALT:
            return K::KEY_Alt_L;
        case WXK_CONTROL:
            return K::KEY_Control_L;
        case WXK_END:
            return K::KEY_End;
        case WXK_HOME:
            return K::KEY_Home;
        case WXK_LEFT:
            return K::KEY_Left;
        case WXK_UP:
            return K::KEY_Up;
        case WXK_RIGHT:
            return K::KEY_Right;
        case WXK_DOWN:
            return K::KEY_Down;
        case WXK_INSERT:
            return K::KEY_Insert;
        case WXK_PAGEUP:
            return K::KEY_Page_Up;
        case WXK_PAGEDOWN:
            return K::KEY_Page_Down;
        case WXK_NUMPAD_ADD:
            return '+';
        case WXK_NUMPAD_SUBTRACT:
            return '-';
        default:
            return keyCode;
    }
}

// Worked cases: code 65 with a Unicode key gives true; Tab (9) lies below WXK_SPACE and gives
// false; Delete is excluded by name; codes at or above WXK_START are named by the scene library
// and give false.
bool isCharacterKey(int keyCode, int unicodeKey) {
    return unicodeKey != WXK_NONE && keyCode >= WXK_SPACE && keyCode != WXK_DELETE && keyCode < WXK_START;
}

int windowsCanvasKey(int keyCode, int unicodeKey) {
    static constexpr int firstSpecialKey = 300, lastSpecialKey = 396, firstLetterKey = 'A';
    const bool special = keyCode >= firstSpecialKey && keyCode <= lastSpecialKey;
    // For example, code 8 is below 65 and is returned as is; a code in 300..396 is returned as is;
    // code 65 returns the event's Unicode character instead.
    return special || keyCode < firstLetterKey ? keyCode : unicodeKey;
}

void queueMouseEvent(osgGA::EventQueue& queue, const wxMouseEvent& event) {
    const float x = event.GetX();
    const float y = event.GetY();
    setModifiers(queue, event);
    // A wheel turn is checked first, so it is never also queued as a press or a drag. Only its
    // sign counts, not its size.
    if (event.GetWheelRotation() != 0) {
        queue.mouseScroll(event.GetWheelRotation() > 0 ? osgGA::GUIEventAdapter::SCROLL_UP
                                                       : osgGA::GUIEventAdapter::SCROLL_DOWN);
    } else if (event.ButtonDown()) {
        if (const int button = osgButton(event)) queue.mouseButtonPress(x, y, button);
    } else if (event.ButtonUp()) {
        if (const int button = osgButton(event)) queue.mouseButtonRelease(x, y, button);
    } else if (event.ButtonDClick()) {
        if (const int button = osgButton(event)) queue.mouseDoubleButtonPress(x, y, button);
    } else if (event.Dragging()) {
        queue.mouseMotion(x, y);
    }
}

// The event is queued rather than the handler called, because wxQueueEvent can be used from
// another thread and takes ownership of the event. frame must already be set by OnInit.
void WxUI::setupViewer() { wxQueueEvent(frame->GetEventHandler(), new wxCommandEvent(wxEVT_SET_SCENE, -1)); }

int WxUI::run() {
    const int status = wxEntry(argc, argv);
    // frame is still null only when OnInit never ran to its end, which is taken as the window
    // system failing to start. Any nonzero status is reduced to 1.
    if (status != 0 && !frame) logMessage(LOG_ERROR, "The window system could not be started; is a display available?");
    return status == 0 ? 0 : 1;
}

int WxUIApp::FilterEvent(wxEvent& event) {
    // The toolkit asks every control for its state at each idle time: that changes nothing.
    if (event.IsCommandEvent() && event.GetEventType() != wxEVT_UPDATE_UI) RedrawRequest::post();
    // Event_Skip lets the event go on to its normal handlers; the filter only adds a redraw
    // request.
    return Event_Skip;
}

bool WxUIApp::OnInit() {
    WxUI* ui = wxUI();
    ui->startup();

    auto* frame = new WxUIMainFrame(nullptr, wxString::FromUTF8(ui->getTitle().c_str()), wxDefaultPosition,
                                    wxDefaultSize, wxDEFAULT_FRAME_STYLE);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    frame->SetSizer(top);
    auto* left = new wxBoxSizer(wxVERTICAL);
    // With proportion 0 the left column keeps its own width; the right column, added with
    // proportion 1, takes the rest.
    top->Add(left, 0, wxEXPAND, 0);
    left->Add(new wxStaticText(frame, -1, "Layers"), 0, wxEXPAND, 0);
    auto* layers = new WxUILayerList(frame, -1, wxSize(layerListWidth, -1));
    layers->SetMinSize(wxSize(layerListWidth, minListHeight));
    // Both lists use proportion 1, so they share any extra height, while the flood panel keeps its
    // natural height.
    left->Add(layers, 1, wxEXPAND, 0);
    left->Add(new wxStaticText(frame, -1, "Local data"), 0, wxEXPAND, 0);
    auto* localData = new WxUILocalDataList(frame, -1);
    localData->SetMinSize(wxSize(layerListWidth, minListHeight));
    left->Add(localData, 1, wxEXPAND, 0);
    left->Add(new wxStaticText(frame, -1, "Odsek vodotoka"), 0, wxEXPAND, 0);
    auto* floodData = new WxMultiData(frame);
    left->Add(floodData, 0, wxEXPAND, 0);
    // OnClose dereferences both panels without a check, so they must be registered before the
    // window can close.
    frame->SetPanels(localData, floodData);
    auto* right = new wxBoxSizer(wxVERTICAL);
    top->Add(right, 1, wxEXPAND, 0);
    auto* canvas = new WxUIGraphicsWindow(frame, -1, wxDefaultPosition, wxSize(ui->getWidth(), ui->getHeight()),
                                          wxBORDER_SUNKEN, "TestGLCanvas");
    // The sizer holds whichever window is shown: the canvas itself, or on Windows the presenter
    // when one is needed.
    wxWindow* view = canvas;
#ifdef _WIN32
    if (WxFramePresenter::needed()) {
        auto* presenter = new WxFramePresenter(frame, canvas->GetSize(), canvas);
        canvas->presentThrough(presenter);
        view = presenter;
    }
#endif
    right->Add(view, 1, wxEXPAND, 0);
    // The panels change the world, which does not exist before the scene is handed over.
    enablePanels(frame, canvas, false);

    // run() reads frame to tell whether start-up succeeded, and setupViewer posts to it.
    ui->frame = frame;
    ui->gw = canvas;
    // Fit sizes the frame from the sizers, which include the canvas's requested width and height.
    frame->Fit();
    // After the fit, which gives the view its requested size.
    view->SetMinSize(wxSize(minViewSide, minViewSide));
    // The sizer's minimum already includes the lists' minimum heights and the view's minimum side.
    frame->SetMinClientSize(top->GetMinSize());
    frame->Show(true);
    ui->postInitialized();
    return true;
}

wxBEGIN_EVENT_TABLE(WxUIMainFrame, wxFrame) EVT_IDLE(WxUIMainFrame::OnIdle)
    EVT_COMMAND(wxID_ANY, wxEVT_SET_SCENE, WxUIMainFrame::OnSetScene) EVT_CLOSE(WxUIMainFrame::OnClose)
        wxEND_EVENT_TABLE()

            WxUIMainFrame::WxUIMainFrame(wxFrame* parent, const wxString& title, const wxPoint& pos, const wxSize& size,
                                         long style)
    : wxFrame(parent, -1, title, pos, size, style) {}

WxUIMainFrame::~WxUIMainFrame() {
    // The toolkit deletes the canvas with the window; the cameras must not keep it as their context.
    if (_viewer.valid()) _viewer->releaseGraphicsContext();
}

void WxUIMainFrame::SetPanels(WxUILocalDataList* localPanel, WxMultiData* floodPanel) {
    localData = localPanel;
    floodData = floodPanel;
}

void WxUIMainFrame::OnClose(wxCloseEvent& event) {
    Hide();
    // The window is hidden first, so it is gone while the jobs of both panels are cancelled and
    // waited on.
    std::vector<BackgroundJob*> jobs = localData->runningJobs();
    const std::vector<BackgroundJob*> floodJobs = floodData->runningJobs();
    jobs.insert(jobs.end(), floodJobs.begin(), floodJobs.end());
    stopJobsWithin(jobs, closingJobSeconds);
    // The toolkit destroys the window.
    event.Skip();
}

void WxUIMainFrame::OnIdle(wxIdleEvent& event) {
    // Before the scene is handed over, no further idle events are requested, so the loop stays
    // idle.
    if (!_viewer.valid()) return;
    _viewer->frameLimiter();
    _viewer->frameWhenChanged();
    // Asking for more idle events keeps the viewer's calls running on each pass of the loop, even
    // without input.
    event.RequestMore(true);
}

void WxUIMainFrame::OnSetScene(wxCommandEvent&) {
    WxUI* ui = wxUI();
    ObsViewer* viewer = ui->getViewer();
    // The result is used unchecked; OnInit stores the canvas in ui->gw.
    auto* canvas = dynamic_cast<WxUIGraphicsWindow*>(ui->gw);
    int w, h;
    canvas->GetClientSize(&w, &h);
    viewer->getCamera()->setViewport(0, 0, w, h);
    viewer->getCamera()->setGraphicsContext(ui->gw);
    // Single-threaded mode renders inside the frame calls made from OnIdle, on the GUI thread that
    // owns the canvas's context.
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    ui->setupUI();
    // The HUD and the projections were made for the requested view size; the canvas may have another.
    viewer->resizeViewer(0, 0, w, h);
    // OnIdle does nothing while no viewer is set, so publishing it last keeps a half-built viewer
    // from being rendered.
    SetViewer(viewer);
    enablePanels(this, canvas, true);
    // Starts the idle processing even when no other event is pending.
    canvas->GetEventHandler()->AddPendingEvent(wxIdleEvent());
}

wxBEGIN_EVENT_TABLE(WxUIGraphicsWindow, wxGLCanvas) EVT_SIZE(WxUIGraphicsWindow::OnSize)
    EVT_PAINT(WxUIGraphicsWindow::OnPaint) EVT_ERASE_BACKGROUND(WxUIGraphicsWindow::OnEraseBackground)
        EVT_KEY_DOWN(WxUIGraphicsWindow::OnKeyDown) EVT_CHAR(WxUIGraphicsWindow::OnChar)
            EVT_KEY_UP(WxUIGraphicsWindow::OnKeyUp) EVT_MOUSE_EVENTS(WxUIGraphicsWindow::OnMouse) wxEND_EVENT_TABLE()

                WxUIGraphicsWindow::WxUIGraphicsWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                                       const wxSize& size, long style, const wxString& name)
    : wxGLCanvas(parent, id, glAttributes, pos, size, style | fullRepaintOnResize, name),
      context(std::make_unique<wxGLContext>(this)),
      _oldCursor(*wxSTANDARD_CURSOR) {
    // The toolkit owns the canvas; this reference keeps the scene library from deleting it as well.
    ref();
    // Toolkit mouse y grows downwards from the top, and the queue is told so that it can turn
    // coordinates to its own orientation.
    getEventQueue()->getCurrentEventState()->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS);

    _traits = new osg::GraphicsContext::Traits;
    // Negative window positions are clamped to 0.
    _traits->x = std::max(pos.x, 0);
    _traits->y = std::max(pos.y, 0);
    _traits->width = size.x;
    _traits->height = size.y;
    setState(new osg::State);
    getState()->setGraphicsContext(this);
    if (_traits->sharedContext.valid()) {
        getState()->setContextID(_traits->sharedContext->getState()->getContextID());
        incrementContextIDUsageCount(getState()->getContextID());
    } else {
        getState()->setContextID(osg::GraphicsContext::createNewContextID());
    }
    // The queue's window rectangle must match the traits so that mouse positions scale against the
    // right size.
    getEventQueue()->syncWindowRectangleWithGraphicsContext();
    grabFocus();
}

// This balances the ref() in the constructor without letting the scene library delete an object
// the toolkit is already destroying.
WxUIGraphicsWindow::~WxUIGraphicsWindow() { unref_nodelete(); }

void WxUIGraphicsWindow::OnPaint(wxPaintEvent&) {
    // A paint handler must construct a wxPaintDC even when it draws nothing through it.
    wxPaintDC dc(this);
    // The window system may have lost what was drawn.
    RedrawRequest::post();
}

// Left empty so the toolkit does not clear the background under the GL frame.
void WxUIGraphicsWindow::OnEraseBackground(wxEraseEvent&) {}

void WxUIGraphicsWindow::OnSize(wxSizeEvent& event) {
    event.Skip();
    int w, h;
    GetClientSize(&w, &h);
    // A collapsed canvas would turn the projections' aspect ratios into infinities.
    if (w <= 0 || h <= 0) return;
    // The queue learns the new size, and resized updates the context's traits and cameras.
    getEventQueue()->windowResize(0, 0, w, h);
    resized(0, 0, w, h);
    RedrawRequest::post();
}

#ifdef _WIN32
void WxUIGraphicsWindow::OnKeyDown(wxKeyEvent& event) {
    setModifiers(*getEventQueue(), event);
    // Press and release map the same way, so a release names the key that was pressed.
    getEventQueue()->keyPress(keyCodeWx2Osg(windowsCanvasKey(event.GetKeyCode(), event.GetUnicodeKey())));
    event.Skip();
}

void WxUIGraphicsWindow::OnChar(wxKeyEvent& event) { event.Skip(); }

void WxUIGraphicsWindow::OnKeyUp(wxKeyEvent& event) {
    setModifiers(*getEventQueue(), event);
    getEventQueue()->keyRelease(keyCodeWx2Osg(windowsCanvasKey(event.GetKeyCode(), event.GetUnicodeKey())));
    event.Skip();
}
#else
void WxUIGraphicsWindow::OnKeyDown(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    setModifiers(*getEventQueue(), event);
    // Character keys wait for OnChar to learn their character; any other key clears a stale
    // pending code and is queued now.
    if (isCharacterKey(code, event.GetUnicodeKey())) {
        pendingCharKey = code;
    } else {
        pendingCharKey = 0;
        getEventQueue()->keyPress(keyCodeWx2Osg(code));
    }
    event.Skip();
}

void WxUIGraphicsWindow::OnChar(wxKeyEvent& event) {
    if (pendingCharKey) {
        const int character = event.GetUnicodeKey();
        // Example: pressing a with no Shift gives key-down code 65, then character 97. The map
        // keeps 65→97, so the key-up for 65 releases 97 even if Shift has changed in between.
        pressedCharacters[pendingCharKey] = character;
        pendingCharKey = 0;
        setModifiers(*getEventQueue(), event);
        getEventQueue()->keyPress(character);
    }
    event.Skip();
}

void WxUIGraphicsWindow::OnKeyUp(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    int key = keyCodeWx2Osg(code);
    const auto pressed = pressedCharacters.find(code);
    if (pressed != pressedCharacters.end()) {
        // A key with a recorded character releases that character; any other key releases its
        // mapped code.
        key = pressed->second;
        pressedCharacters.erase(pressed);
    }
    setModifiers(*getEventQueue(), event);
    getEventQueue()->keyRelease(key);
    event.Skip();
}
#endif

void WxUIGraphicsWindow::OnMouse(wxMouseEvent& event) {
    queueMouseEvent(*getEventQueue(), event);
    // The mouse moved or pressed over the view gives it the keys; the pointer found over it when a dialog above it
    // closes does not take them from the list the user goes on in.
    if (!event.Entering() && !event.Leaving()) grabFocus();
}

#ifdef _WIN32
void WxUIGraphicsWindow::presentThrough(WxFramePresenter* shown) { presenter = shown; }

// With a presenter, focus and the cursor belong to the presenter, since it is the window the user
// sees.
wxWindow* WxUIGraphicsWindow::shownWindow() { return presenter ? static_cast<wxWindow*>(presenter) : this; }
#else
wxWindow* WxUIGraphicsWindow::shownWindow() { return this; }
#endif

void WxUIGraphicsWindow::grabFocus() { shownWindow()->SetFocus(); }

void WxUIGraphicsWindow::grabFocusIfPointerInWindow() {
    // This matches only when the topmost window under the pointer is the shown window itself.
    if (wxFindWindowAtPoint(wxGetMousePosition()) == shownWindow()) shownWindow()->SetFocus();
}

void WxUIGraphicsWindow::useCursor(bool cursorOn) {
    wxWindow* shown = shownWindow();
    if (cursorOn) {
        shown->SetCursor(_oldCursor);
        return;
    }
    // The current cursor is saved so that useCursor(true) can restore it.
    _oldCursor = shown->GetCursor();
    wxImage image(1, 1);
    // A new 1×1 image is black, so masking black makes its only pixel transparent and hides the
    // cursor.
    image.SetMaskColour(0, 0, 0);
    shown->SetCursor(wxCursor(image));
}

// Uses the context created with the canvas in its constructor.
bool WxUIGraphicsWindow::makeCurrentImplementation() { return SetCurrent(*context); }

void WxUIGraphicsWindow::swapBuffersImplementation() {
#ifdef _WIN32
    if (presenter) {
        int w, h;
        GetClientSize(&w, &h);
        // The presenter shows the rendered frame at the canvas's client size in place of a buffer
        // swap.
        presenter->presentCurrentFrame(w, h);
        return;
    }
#endif
    SwapBuffers();
}
