// JSON and CSV text to values and back: the routines behind load-json,
// to-json, load-csv and to-csv.
#pragma once

namespace zan::codecs {

// Put their routines into the routine registry; the library's start-up calls
// them with its own.
void register_json_routines();
void register_csv_routines();

}  // namespace zan::codecs
