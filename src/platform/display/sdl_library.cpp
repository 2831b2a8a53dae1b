// The SDL2 library, loaded the first time one of its functions is called.
//
// The program is not linked against SDL2: the window, the loudspeaker and the message
// boxes call the functions below, which load the library then and hand each call on.
// A headless run never calls them, so it never loads SDL2 nor the forty-odd libraries
// that come with it (display servers, sound servers, codecs), whose loading would
// otherwise be a good part of every start. When the library cannot be loaded, every
// function fails as SDL's own do when nothing works, and SDL_GetError says why.
//
// Every SDL function the program calls has a line here; one that has none is an
// undefined reference when the program is linked.
#if defined(QV_HAVE_SDL2)

#include <SDL.h>
#include <dlfcn.h>

#include <string>

namespace {

// Every SDL function defined here under SDL's own name forwards through a pointer of the same name
// in one Api table. QV_SDL_FUNCTIONS is expanded twice, once to declare the pointers and once to
// fill them with dlsym, so the two uses cannot drift apart. The first wrapper to run reaches
// api(), which has load() build the table; later calls reuse it. A null pointer in the table
// becomes the wrapper's failure value, and the reason for a failed load stays in the table for
// SDL_GetError.
constexpr const char* kLibrary = "libSDL2-2.0.so.0";

// Applies the macro X to each listed name. A wrapper whose name is not listed does not compile,
// because Api then has no such member. A new last entry needs a backslash added to the line before
// it.
#define QV_SDL_FUNCTIONS(X)                                                                                            \
    X(SDL_CloseAudioDevice)                                                                                            \
    X(SDL_CreateRenderer)                                                                                              \
    X(SDL_CreateTexture)                                                                                               \
    X(SDL_CreateWindow)                                                                                                \
    X(SDL_DestroyRenderer)                                                                                             \
    X(SDL_DestroyTexture)                                                                                              \
    X(SDL_DestroyWindow)                                                                                               \
    X(SDL_GL_GetCurrentWindow)                                                                                         \
    X(SDL_GetDisplayUsableBounds)                                                                                      \
    X(SDL_GetError)                                                                                                    \
    X(SDL_GetQueuedAudioSize)                                                                                          \
    X(SDL_GetTicks64)                                                                                                  \
    X(SDL_GetWindowFromID)                                                                                             \
    X(SDL_GetWindowSize)                                                                                               \
    X(SDL_GetWindowFlags)                                                                                              \
    X(SDL_Init)                                                                                                        \
    X(SDL_InitSubSystem)                                                                                               \
    X(SDL_LockTexture)                                                                                                 \
    X(SDL_OpenAudioDevice)                                                                                             \
    X(SDL_PauseAudioDevice)                                                                                            \
    X(SDL_PollEvent)                                                                                                   \
    X(SDL_PushEvent)                                                                                                   \
    X(SDL_QueueAudio)                                                                                                  \
    X(SDL_Quit)                                                                                                        \
    X(SDL_QuitSubSystem)                                                                                               \
    X(SDL_RenderClear)                                                                                                 \
    X(SDL_RenderCopy)                                                                                                  \
    X(SDL_RenderCopyEx)                                                                                                \
    X(SDL_RenderPresent)                                                                                               \
    X(SDL_SetHint)                                                                                                     \
    X(SDL_SetRenderDrawColor)                                                                                          \
    X(SDL_SetWindowFullscreen)                                                                                         \
    X(SDL_ShowMessageBox)                                                                                              \
    X(SDL_UnlockTexture)                                                                                               \
    X(SDL_WasInit)

// One pointer per listed function, null until load() finds its symbol. The forwarding macros test
// only the pointer and never look at error.
struct Api {
    std::string error;  // why the library is not there
// The type is taken from the declaration in SDL.h, so each pointer has the exact signature;
// SDL_Init becomes a pointer to a function from Uint32 to int. The leading :: names the global
// function, since the member has the same name.
#define QV_SDL_POINTER(name) decltype(&::name) name = nullptr;
    QV_SDL_FUNCTIONS(QV_SDL_POINTER)
#undef QV_SDL_POINTER
};

// When the library cannot be opened, the table comes back with error set and every pointer null.
// When it opens, error stays empty even if single symbols are absent.
Api load()
{
    Api api;
    // Kept for the life of the process: SDL's threads and its own plug-ins outlive
    // any one caller.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW binds all of the library's symbols at load time, so an unresolved one shows up here
    // as a null handle and not in the middle of a later call.
    if (!library) {
        // dlerror clears its message when read, so it is called once and kept. The null test below
        // matters because a std::string must not be built from a null pointer.
        const char* why = dlerror();
        api.error = std::string("cannot load ") + kLibrary + (why ? std::string(": ") + why : "");
        return api;
    }
// The lookup goes through the library's own handle, so it finds the library's function and not the
// wrapper of the same name below, which would end up calling itself. A missing symbol leaves just
// that one pointer null.
#define QV_SDL_RESOLVE(name) api.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));
    QV_SDL_FUNCTIONS(QV_SDL_RESOLVE)
#undef QV_SDL_RESOLVE
    return api;
}

const Api& api()
{
    // A local static is initialised once even when several threads arrive together; the others
    // wait for load() to return. A failed load is kept too, so it is not tried again in this
    // process.
    static const Api loaded = load();
    return loaded;
}

}  // namespace

// A function the library lacks (or a library that is missing) answers as a failure.
#define QV_SDL_CALL(name, fail, ...)                                                                                   \
    {                                                                                                                  \
        const auto f = api().name;                                                                                     \
        return f ? f(__VA_ARGS__) : fail;                                                                              \
    }
// The form for functions without a result: a missing function is skipped, and nothing is written
// through pointer arguments.
#define QV_SDL_VOID(name, ...)                                                                                         \
    {                                                                                                                  \
        if (const auto f = api().name)                                                                                 \
            f(__VA_ARGS__);                                                                                            \
    }

extern "C" {

// The fallback is not a fixed value but the load error kept in the table, so this one is written
// out instead of using the macro.
const char* SDL_GetError(void)
{
    const Api& a = api();
    if (a.SDL_GetError)
        return a.SDL_GetError();
    // The text belongs to the static table, which does not change after loading, so the pointer
    // stays good for the caller and must not be freed. The literal is used when the library did
    // load but this one symbol is absent.
    return a.error.empty() ? "SDL2 lacks SDL_GetError" : a.error.c_str();
}

// The macro supplies the whole body, braces included, so each such line is a complete definition.
// Here the result is that of the library's SDL_Init, or -1 when the pointer is null.
int SDL_Init(Uint32 flags) QV_SDL_CALL(SDL_Init, -1, flags);
int SDL_InitSubSystem(Uint32 flags) QV_SDL_CALL(SDL_InitSubSystem, -1, flags);
void SDL_QuitSubSystem(Uint32 flags) QV_SDL_VOID(SDL_QuitSubSystem, flags);
void SDL_Quit(void) QV_SDL_VOID(SDL_Quit);
// Asking is itself a call and loads the library if nothing has done so yet. The fallback 0 reads
// as no subsystem initialised.
Uint32 SDL_WasInit(Uint32 flags) QV_SDL_CALL(SDL_WasInit, 0u, flags);
SDL_bool SDL_SetHint(const char* name, const char* value) QV_SDL_CALL(SDL_SetHint, SDL_FALSE, name, value);
// Without the library the clock stands at 0, so a caller must not wait for it to advance before it
// knows that SDL started.
Uint64 SDL_GetTicks64(void) QV_SDL_CALL(SDL_GetTicks64, Uint64(0));
// 0 is SDL's answer for an empty queue, so an event loop ends at once, with the event left
// unwritten.
int SDL_PollEvent(SDL_Event* event) QV_SDL_CALL(SDL_PollEvent, 0, event);
// The fallback is -1 and not 0, because SDL uses 0 for an event that a filter dropped.
int SDL_PushEvent(SDL_Event* event) QV_SDL_CALL(SDL_PushEvent, -1, event);
int SDL_ShowMessageBox(const SDL_MessageBoxData* data, int* button) QV_SDL_CALL(SDL_ShowMessageBox, -1, data, button);

// A null result is SDL's own sign of failure for its create calls, so the caller's usual check
// also covers a missing library.
SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags)
    QV_SDL_CALL(SDL_CreateWindow, nullptr, title, x, y, w, h, flags);
void SDL_DestroyWindow(SDL_Window* window) QV_SDL_VOID(SDL_DestroyWindow, window);
Uint32 SDL_GetWindowFlags(SDL_Window* window) QV_SDL_CALL(SDL_GetWindowFlags, 0u, window);
SDL_Window* SDL_GetWindowFromID(Uint32 id) QV_SDL_CALL(SDL_GetWindowFromID, nullptr, id);
// When the function is missing, w and h keep what the caller had in them, so they need values
// before the call.
void SDL_GetWindowSize(SDL_Window* window, int* w, int* h) QV_SDL_VOID(SDL_GetWindowSize, window, w, h);
int SDL_SetWindowFullscreen(SDL_Window* window, Uint32 flags) QV_SDL_CALL(SDL_SetWindowFullscreen, -1, window, flags);
SDL_Window* SDL_GL_GetCurrentWindow(void) QV_SDL_CALL(SDL_GL_GetCurrentWindow, nullptr);
int SDL_GetDisplayUsableBounds(int display, SDL_Rect* rect) QV_SDL_CALL(SDL_GetDisplayUsableBounds, -1, display, rect);

SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, Uint32 flags)
    QV_SDL_CALL(SDL_CreateRenderer, nullptr, window, index, flags);
void SDL_DestroyRenderer(SDL_Renderer* renderer) QV_SDL_VOID(SDL_DestroyRenderer, renderer);
int SDL_SetRenderDrawColor(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a)
    QV_SDL_CALL(SDL_SetRenderDrawColor, -1, renderer, r, g, b, a);
int SDL_RenderClear(SDL_Renderer* renderer) QV_SDL_CALL(SDL_RenderClear, -1, renderer);
int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst)
    QV_SDL_CALL(SDL_RenderCopy, -1, renderer, texture, src, dst);
int SDL_RenderCopyEx(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst,
                     const double angle, const SDL_Point* center, const SDL_RendererFlip flip)
    QV_SDL_CALL(SDL_RenderCopyEx, -1, renderer, texture, src, dst, angle, center, flip);
void SDL_RenderPresent(SDL_Renderer* renderer) QV_SDL_VOID(SDL_RenderPresent, renderer);

SDL_Texture* SDL_CreateTexture(SDL_Renderer* renderer, Uint32 format, int access, int w, int h)
    QV_SDL_CALL(SDL_CreateTexture, nullptr, renderer, format, access, w, h);
void SDL_DestroyTexture(SDL_Texture* texture) QV_SDL_VOID(SDL_DestroyTexture, texture);
// With the fallback -1, pixels and pitch stay unwritten; a caller may draw only after a result of
// 0.
int SDL_LockTexture(SDL_Texture* texture, const SDL_Rect* rect, void** pixels, int* pitch)
    QV_SDL_CALL(SDL_LockTexture, -1, texture, rect, pixels, pitch);
void SDL_UnlockTexture(SDL_Texture* texture) QV_SDL_VOID(SDL_UnlockTexture, texture);

// 0 is never a valid device id, so it serves as the failure value. In that case obtained is not
// filled in.
SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                      SDL_AudioSpec* obtained, int allowed_changes)
    QV_SDL_CALL(SDL_OpenAudioDevice, SDL_AudioDeviceID(0), device, iscapture, desired, obtained, allowed_changes);
void SDL_CloseAudioDevice(SDL_AudioDeviceID dev) QV_SDL_VOID(SDL_CloseAudioDevice, dev);
void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on) QV_SDL_VOID(SDL_PauseAudioDevice, dev, pause_on);
int SDL_QueueAudio(SDL_AudioDeviceID dev, const void* data, Uint32 len) QV_SDL_CALL(SDL_QueueAudio, -1, dev, data, len);
// 0 also means a queue that has played out, so without the library a wait for the sound to drain
// ends at once.
Uint32 SDL_GetQueuedAudioSize(SDL_AudioDeviceID dev) QV_SDL_CALL(SDL_GetQueuedAudioSize, 0u, dev);

}  // extern "C"

#endif  // QV_HAVE_SDL2
