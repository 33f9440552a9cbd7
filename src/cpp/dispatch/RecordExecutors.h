// The executors of the record requests: the record directory (kind 1) and,
// with the record download, kind 2.  The program sets them at its start.
#pragma once

void RegisterRecordExecutors();
