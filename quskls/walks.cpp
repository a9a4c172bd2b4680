// The walks on Windows: the system's, and the lab's there.
#include "walks.h"

#include "windows_calls.h"

Walks windows_walks() {
    Walks w;
    w.absent_error = int(WIN_ERROR_FILE_NOT_FOUND);
    w.failure_ends_walk = false;
    w.no_adapter_fails = true;
    w.first_letter = 'a';
    return w;
}

Walks windows_lab_walks() {
    Walks w;
    w.absent_error = int(WIN_ERROR_FILE_NOT_FOUND);
    return w;
}
