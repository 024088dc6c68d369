// Texture export: a texture of a material must lie under the settings'
// source root; it is copied to the same relative path under the target root
// and the material refers to it by that relative path.
//
// Paths are 8-bit text in the system code page, as the host gives them, with
// '\' or '/' between folders (a '\' that is the second byte of a double-byte
// character separates nothing); any length is accepted. A root means the
// same with or without separators at its end. Hostile paths: the relative
// path is refused, as a texture outside the source root is, when it could
// leave the target root (a ".." component, a ':' or a path that starts at a
// root), so a scene never makes the export write anywhere but under the
// target.
#pragma once

#include "exporter/vlexpcontext.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Zelk {
class Material;
}

namespace VLEXP {

// The message shown for a texture outside the source root; %s is its path.
inline constexpr char16_t MSG_TEXTURE_OUTSIDE_ROOT[] = u"贴图需要放在贴图根目录里:%s";
// The default texture of materials without one, under the source root.
inline constexpr char DEFAULT_TEXTURE_PATH[] = "toolres\\default_texture.dds";

// The default texture's path: `sourceRoot` less the separators at its end,
// one '\' and DEFAULT_TEXTURE_PATH (that alone for an empty root), so that
// relativeTexturePath gives DEFAULT_TEXTURE_PATH back.
std::string defaultTexturePath(std::string_view sourceRoot);

// What follows the first occurrence of `sourceRoot`, less its trailing
// separators, in `path`, less one leading '\' or '/'. The root occurs at
// whole folders only: where a character begins, at the path's start or
// after a separator, up to the path's end or a separator (exact bytes:
// letter case and slash direction count; an empty root occurs at 0). So the
// root "tex" is not found in "texture", nor "art" in "D:\artwork".
//
// "." is the folder the export runs in, where every relative path starts:
// a root that begins with "." folders (".", ".\art") is found at the start
// of a relative path (one not at a root or on a drive) that begins with the
// rest of the root once its own leading "." folders are dropped: under the
// root ".", "art\wood.dds" is "art\wood.dds", as ".\art\wood.dds" is, and
// the default texture ".\toolres\default_texture.dds" is
// "toolres\default_texture.dds". Any other path is searched as above.
//
// False when the root does not occur or when the rest could leave a folder
// it is joined to: a component ".." (or what Windows reads as "..": dots and
// trailing blanks), a ':', a leading '\' or '/'.
bool relativeTexturePath(std::string_view sourceRoot, std::string_view path, std::string& relative);

// Copies the texture at `path` to "<targetRoot>\<relative path>" (the roots
// of the context's settings), replacing a file there, and binds a texture
// named by the relative path (separators and letter case kept) to
// `paramName` of `material`, sampler 0; a name the material's template does
// not declare drops the texture (the file is still copied). The folders of
// the relative path are made under the target root where they are missing;
// the target root itself, and what lies above it, are never made.
//
// The copy is saved as the export's models are: written beside the target
// under a hidden name and renamed over it once whole, so a copy that fails
// (a missing source, a full disk, a target that cannot be written) or is
// interrupted leaves an earlier copy byte for byte. The copy gets the
// source's bytes, permission bits and modification time.
//
// Each path is copied once per export (the context's textureCopies): a
// later call with a path already seen binds the same name and copies
// nothing, and so does a path of the same file whose name is the same under
// the target root. A different file whose name under the target root is
// one already copied (in another letter case, say) is not copied, so that
// the first copy stays: the report gets it as a copy that failed, naming
// both sources and the name, and the texture is bound all the same.
//
// A path refused by relativeTexturePath shows the message box
// MSG_TEXTURE_OUTSIDE_ROOT (caption "Error!") and answers false: nothing
// is copied or bound. A copy that fails (a missing source, a target that
// cannot be written, no target root at all) is logged at level 4 with both
// paths and goes to the context's report; the texture is bound all the same
// and the answer is true.
bool exportTexture(ExportContext& context, std::string_view path, Zelk::Material& material, const char* paramName);

} // namespace VLEXP
