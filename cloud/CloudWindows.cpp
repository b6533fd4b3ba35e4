/*
 * Makes CloudLblClick the opener for FormCloud, handing it the originating widget.
 */
#include "cloud/CloudWindows.h"

#include "app/FormRegistry.h"
#include "cloud/SyncFunction.h"

namespace qk {

void registerCloudWindows() { Forms::setOpener(FormCloud, [](QWidget* from) { CloudLblClick(from); }); }

} // namespace qk
