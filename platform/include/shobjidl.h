#pragma once
#include "ocidl.h"
#include "propsys.h"
#include "thumbcache.h"
