// The process-wide host hooks.
#include "config/host_link.h"

HostLink& GetHostLink() {
    static HostLink link;
    return link;
}
