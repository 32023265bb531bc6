/*
 * Builds the root from `nameValue`, which is declared before it and so already set, and sets the
 * shared date format.
 */
#include "app/localmedia/LocalDemoServer.h"

#include "app/model/FolderItem.h"
#include "app/model/SharedDateFormatter.h"

LocalDemoServer::LocalDemoServer() : root(std::make_shared<FolderItem>("0", nameValue)) {
  sharedDateFormatter().setDateFormat(kLocalSourceDateFormat);
}
