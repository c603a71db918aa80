#pragma once
// The one-time conversion of the Central's banks into copies of their strategies and portfolios,
// run at every server start with the schema backups it needs taken first.
#include <string>

#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

// Converts the bank file `db` when it is not converted yet; never throws. Answers {ja: true} (done
// at an earlier start), {ja: false, eas, portfolios} (the copies made now) or {erro: text}: nothing
// was converted (a failed backup's error, "backup" when it gave none, or an unexpected failure's
// message). A failed start-up backup leaves the bank unopened. Logs on "quarnet.app".
py::Json converter_central_em_copias(const std::string& db);

}  // namespace quarnet::app::server
