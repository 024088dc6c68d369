// The host interface the exporter is handed: the loaded scene, with its
// progress bar shown as a line on stderr and the save notes of the
// plug-in's engine among the lines of its log.
//
// Every scene question is the scene's answer. The progress line is drawn
// in place on a terminal (and SaveSignalGuard told that a line is open);
// elsewhere it is a line for each tenth, so a log stays short; with
// `quiet` there is none. Text the exporter hands over is escaped before it
// reaches the terminal. The progress line is guarded: a log line from
// another of the plug-in's threads, or a message box, ends it first
// (endLine), so no other text lands inside it.
#pragma once

#include "platform/maxsdk/memscene.h"
#include "tools/exporthost/savenotes.h"

#include <mutex>
#include <string>

namespace VellExport {

class ConsoleInterface : public MaxSDK::Interface {
public:
    ConsoleInterface(MaxSDK::MemScene& scene, bool quiet, SaveNotes& notes);

    MaxSDK::Interval GetAnimRange() override { return m_scene.GetAnimRange(); }
    MaxSDK::TimeValue GetTime() override { return m_scene.GetTime(); }
    MaxSDK::INode* GetRootNode() override { return m_scene.GetRootNode(); }
    int GetSelNodeCount() override { return m_scene.GetSelNodeCount(); }
    MaxSDK::INode* GetSelNode(int i) override { return m_scene.GetSelNode(i); }
    MaxSDK::BOOL ProgressStart(const MaxSDK::MCHAR* title, MaxSDK::BOOL dispBar, MaxSDK::LPTHREAD_START_ROUTINE fn,
                               void* arg) override;
    void ProgressUpdate(int percent, MaxSDK::BOOL showPercent, const MaxSDK::MCHAR* title) override;
    // The line stays until the export's answer is known (finishProgress).
    void ProgressEnd() override;
    MaxSDK::BOOL GetCancel() override { return m_scene.GetCancel(); }
    const MaxSDK::MCHAR* GetDir(int which) override { return m_scene.GetDir(which); }
    float GetRendImageAspect() override { return m_scene.GetRendImageAspect(); }
    int GetRendWidth() override { return m_scene.GetRendWidth(); }
    int GetRendHeight() override { return m_scene.GetRendHeight(); }
    MaxSDK::HWND GetMAXHWnd() override { return m_scene.GetMAXHWnd(); }
    // From any of the plug-in's threads: a line of its engine's file layer
    // (SaveNotes::UNIT) goes to the notes; every other line is dropped.
    void LogLine(const MaxSDK::MCHAR* source, const MaxSDK::MCHAR* text) override;

    // Ends a progress line in place before other text goes to stderr.
    void endLine();

    // Once the export has answered: a bar the exporter ended shows 100 %
    // when it answered success (its last step is counted before it is
    // done), and its line ends.
    void finishProgress(bool exported);

private:
    void endLineHeld();
    void show(int percent);
    void showHeld(int percent);

    MaxSDK::MemScene& m_scene;
    bool m_quiet;
    bool m_tty;
    SaveNotes& m_notes;
    // Guards the progress line, which a log line from another thread ends.
    std::mutex m_line;
    bool m_open = false;
    std::string m_title;
    int m_shown = -1;
    bool m_ended = false;
};

} // namespace VellExport
