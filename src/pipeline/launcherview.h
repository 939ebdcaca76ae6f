#pragma once
// The one interface through which a run shows itself: download progress and
// failures, unpacking, and the window's hide and close. A front-end hands one
// to the launcher core (LauncherSession implements it by carrying every call
// over to the front-end's thread); the core hands each part below it only
// the slice that part reports: the update stages an UpdateObserver, unpacking
// an UnzipObserver, the game start and the end of the run a LauncherWindow.
//
// Every operation may be called on any thread (downloader or worker) and
// must return quickly without waiting for the front-end.

#include "launch/launcherwindow.h"
#include "update/updateobserver.h"

class LauncherView : public UpdateObserver, public LauncherWindow {};
