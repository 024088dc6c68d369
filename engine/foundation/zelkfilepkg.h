// Mounted packages: the interface every kind implements, the directory
// package over the operating system's files, a directory walker and the small
// file helpers beneath them.
//
// The helpers work on POSIX paths. Where the engine's habits came from another
// file system they map as follows: "read-only" means a file without any write
// permission bit; walks list a symbolic link as a plain entry, never descend
// through it and count no size for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace Zelk {

class DataStream;
struct FileStamp;

class FilePkgBase {
public:
    explicit FilePkgBase(int32_t priority = 0) : m_priority(priority) {}
    virtual ~FilePkgBase() = default;
    FilePkgBase(const FilePkgBase&) = delete;
    FilePkgBase& operator=(const FilePkgBase&) = delete;

    // An owned stream, or null.
    virtual DataStream* openFile(const char* name, bool forRead) = 0;
    // openFile for writing, saying why there is no stream: `error` then
    // holds the system's error number. A kind that writes no file answers
    // EROFS.
    virtual DataStream* openForWriting(const char* name, int& error);
    virtual bool isFileExist(const char* name) = 0;
    virtual bool hasFile(const char* name) { return isFileExist(name); }
    virtual uint32_t getPathSize(const char* path) { return getDirSize(path); }
    // The caller closes the handle.
    virtual FILE* openCFile(const char* name, const char* mode);
    virtual bool makeDirs(const char* path);
    virtual void deleteDir(const char* path);
    virtual bool isDir(const char* path);
    virtual uint32_t getDirSize(const char* path);
    virtual bool isPathExist(const char* path);
    virtual uint32_t getFileSize(const char* path);
    virtual void deleteFile(const char* path);
    // Sets `out` to the full path and returns its characters; null when the
    // kind has no such path (then `out` is untouched).
    virtual const char* getFullPath(std::string& out, const char* name);
    virtual void renameFile(const char* oldName, const char* newName);

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getPrefix() const { return m_prefix; }
    void setPrefix(const std::string& prefix) { m_prefix = prefix; }
    int32_t getPriority() const { return m_priority; }
    void setPriority(int32_t priority) { m_priority = priority; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

protected:
    std::string m_name;
    // Put in front of requested names by the zip package only.
    std::string m_prefix;
    int32_t m_priority;
    bool m_readOnly = false;
};

// A directory of the operating system. The root is put in front of every
// name as it is: a root meant as a directory ends with '/', an empty root
// passes names through unchanged.
class RawFilePkg : public FilePkgBase {
public:
    explicit RawFilePkg(const std::string& root) : m_root(root) {}

    // Writing goes through openFileForWriting: the file is replaced when the
    // stream is closed or deleted whole. Reading opens only a regular file:
    // a pipe, a device, a socket or a directory gives null, as a missing file
    // does, without waiting in the open.
    DataStream* openFile(const char* name, bool forRead) override;
    DataStream* openForWriting(const char* name, int& error) override;
    bool isFileExist(const char* name) override;
    FILE* openCFile(const char* name, const char* mode) override;
    // Creates the directories that hold the path (the last component too
    // when the path ends with a separator); true whatever the system says.
    bool makeDirs(const char* path) override;
    // Deletes the tree and the directory itself. An empty path, the file
    // system's root and anything that is not a real directory are refused.
    void deleteDir(const char* path) override;
    bool isDir(const char* path) override;
    // Sum of the file sizes below the path (low 32 bits); 0 for the refused
    // paths of deleteDir.
    uint32_t getDirSize(const char* path) override;
    bool isPathExist(const char* path) override;
    uint32_t getFileSize(const char* path) override;
    void deleteFile(const char* path) override;
    const char* getFullPath(std::string& out, const char* name) override;
    void renameFile(const char* oldName, const char* newName) override;

    const std::string& getRoot() const { return m_root; }

private:
    std::string m_root;
};

// Recursive walk of one directory tree. Callbacks get paths without the
// base; one of them sets m_stop to 1 to end the walk at once.
class DirVisitor {
public:
    // maxDepth 0 or less: no limit. Entries of a directory are listed only
    // while the depth is below maxDepth (the start is depth 0).
    explicit DirVisitor(const std::string& base = std::string(), int32_t maxDepth = 0)
        : m_base(base), m_maxDepth(maxDepth)
    {
    }
    virtual ~DirVisitor() = default;

    void visit(const std::string& path);
    void visitChildren(const std::string& path);

    virtual void onEnterDir(const std::string& path) { (void)path; }
    virtual void onLeaveDir(const std::string& path) { (void)path; }
    virtual void onFile(const std::string& path) { (void)path; }

    bool stopped() const { return m_stop == 1; }

protected:
    bool mayDescend() const { return m_maxDepth < 1 || m_depth < m_maxDepth; }
    // Lists the directory one level deeper while the depth limit allows.
    void descend(const std::string& path);

    std::string m_base;
    int32_t m_maxDepth;
    int32_t m_depth = 0;
    int32_t m_stop = 0;
};

// Deletes every file and directory it passes, children before their parent.
class DirVisitorDelete : public DirVisitor {
public:
    using DirVisitor::DirVisitor;
    void onLeaveDir(const std::string& path) override;
    void onFile(const std::string& path) override;
};

// Adds up the sizes of the files it passes.
class DirVisitorCalSize : public DirVisitor {
public:
    using DirVisitor::DirVisitor;
    void onFile(const std::string& path) override;
    uint64_t getTotal() const { return m_total; }

private:
    uint64_t m_total = 0;
};

// Low 32 bits of a file's size (through a link); 0 for a directory or nothing.
uint32_t osGetFileSize(const char* path);
// True for a directory, also one reached through a symbolic link.
bool osIsDir(const char* path);
bool osFileExists(const char* path);
// Removes a file or a symbolic link (never a directory), once.
bool osDeleteFile(const char* path);
bool osMakeDir(const char* path);
// An owned stream that writes `path` anew, or null. A regular file or a new
// name is written beside it and put in its place when the stream is closed
// or deleted whole (AtomicFileDataStream); a device, a pipe or a link to
// nothing is written into, as "wb" does; a directory is refused. A file that
// may be written in a folder that takes no new file (no permission, or a
// file system without new names) is written over in place when the stream
// is closed, once the room for the new bytes is reserved
// (InPlaceFileDataStream), and a log line says that this save is not atomic.
// Null with `error`, when given, holding why: the system's error number of
// what refused the file (ENOENT for a missing folder, EISDIR, EACCES,
// ENAMETOOLONG, ...).
struct FileWriteOptions {
    // The name the log line of an in-place save gives the file (the path
    // when empty): the log's texts are in the system code page, where a
    // caller's path may not be.
    std::string shownPath;
    // Given to the file with its bytes (a copy's permission bits and times);
    // none when null.
    const FileStamp* stamp = nullptr;
};
DataStream* openFileForWriting(const std::string& path, const FileWriteOptions& options = {},
                               int* error = nullptr);

// The file layer's unit in the log, and the line of it that says a save is
// written in place, not atomically (openFileForWriting), for a program that
// tells its user how its files were saved.
inline constexpr char FILEPKG_LOG_UNIT[] = "zelkfilepkg";
inline constexpr int32_t FILEPKG_LINE_WRITTEN_IN_PLACE = 390;

struct FilePart {
    const void* data;
    size_t size;
};
// The parts one after another as the whole new contents of `path`, through
// openFileForWriting: true when all of them are in the file; otherwise a
// replaced file is as it was (one written in place too, unless the disk
// failed while its bytes were written).
bool writeWholeFile(const char* path, std::initializer_list<FilePart> parts);

// Renames, replacing an existing target; retries a few times while the
// source exists. False when the source is missing or the rename keeps failing.
bool osRenameFile(const char* from, const char* to);

} // namespace Zelk
