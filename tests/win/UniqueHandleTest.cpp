/*
 * Tests for the owning wrappers of Win32 handles, sockets, registry keys and GDI objects, and for
 * the scope guard. Each wrapper closes what it owns when it goes out of scope, passes ownership on
 * when moved, and hands its handle back unclosed on release. Each kind starts at its own "none"
 * value and fills through out(). A selected GDI object is put back in the device context before
 * its owner deletes it.
 */
#include "win/Gdi.h"
#include "win/Handles.h"
#include "win/ScopeGuard.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Whether the process still has the handle open.
bool isOpen(HANDLE handle)
{
    // GetHandleInformation fails on a handle that this process no longer has open.
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

HANDLE newEvent()
{
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

}  // namespace

TEST(UniqueHandle, ClosesWhatItOwnsAtTheEndOfItsScope)
{
    HANDLE raw = newEvent();
    {
        Handle owner(raw);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), raw);
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueHandle, MovingHandsOverOwnershipOnce)
{
    HANDLE raw = newEvent();
    Handle first(raw);
    Handle second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);

    Handle third(newEvent());
    HANDLE replaced = third.get();
    // Move assignment closes the handle the target held before it takes over the other's.
    third = std::move(second);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_TRUE(isOpen(raw));
    third.reset();
    EXPECT_FALSE(isOpen(raw));
    EXPECT_FALSE(third.valid());
}

TEST(UniqueHandle, ReleaseLeavesTheHandleOpenForTheCaller)
{
    Handle owner(newEvent());
    HANDLE raw = owner.release();
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(isOpen(raw));
    CloseHandle(raw);
}

TEST(UniqueHandle, EachKindKnowsItsOwnNoneValue)
{
    FileHandle file;
    EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
    *file.out() = CreateFileA("nul", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_TRUE(file.valid());

    FindHandle find;
    EXPECT_EQ(find.get(), INVALID_HANDLE_VALUE);
    Handle plain;
    EXPECT_EQ(plain.get(), nullptr);
    SocketHandle socket;
    EXPECT_EQ(socket.get(), INVALID_SOCKET);

    RegistryKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, key.out()), ERROR_SUCCESS);
    EXPECT_TRUE(key.valid());
}

TEST(ScopeGuard, UndoesAStepUnlessDismissed)
{
    int undone = 0;
    {
        ScopeGuard undo([&] { ++undone; });
    }
    {
        // dismiss() drops the undo step, so of the two guards only the first runs it, and the
        // count ends at 1.
        ScopeGuard undo([&] { ++undone; });
        undo.dismiss();
    }
    EXPECT_EQ(undone, 1);
}

TEST(Gdi, TheSelectionIsPutBackBeforeTheOwnerDeletesTheObject)
{
    MemoryDc dc(CreateCompatibleDC(nullptr));
    ASSERT_TRUE(dc.valid());
    HGDIOBJ original = GetCurrentObject(dc.get(), OBJ_BITMAP);
    HBITMAP raw = CreateBitmap(4, 4, 1, 1, nullptr);
    {
        BitmapHandle bitmap(raw);
        // Locals are destroyed in reverse order, so `selected` puts the original bitmap back
        // before `bitmap` deletes `raw`; DeleteObject does not delete a bitmap that is still
        // selected into a device context.
        SelectedObject selected(dc.get(), bitmap.get());
        EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BITMAP), raw);
    }
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BITMAP), original);
    // A type of 0 means that the bitmap no longer exists.
    EXPECT_EQ(GetObjectType(raw), 0u);
}
