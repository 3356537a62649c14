// The Windows SDK declares IID_IThumbnailProvider, but mingw-w64's uuid
// library lacks it: included after initguid.h, thumbcache.h defines its
// interface IDs here, as selectany constants that cannot clash.
#include <windows.h>

#include <initguid.h>

#include <thumbcache.h>
