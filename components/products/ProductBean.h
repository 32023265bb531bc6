#pragma once

#include <string>

// One card of the more-products screen. `title` is a key of the framework's "MoreProducts"
// string table; `schema` is the URL scheme of the product's app, asked to find out whether it is
// installed; `linkUrl` is the product's store page (or the stick's product page). A value type.
struct ProductBean {
  std::string imageName;
  std::string title;
  std::string des;
  std::string schema;
  std::string linkUrl;
  int advid = 0;
};
