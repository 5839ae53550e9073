/*
 * Maps a kind number to the column lists its rows must satisfy; kinds that share a builder share
 * its list.
 */
#include "synceas/columns_read.h"

#include "synceas/issue_bill.h"
#include "synceas/material_sync.h"
#include "synceas/receipt_bill.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {

std::vector<BuilderColumns> ColumnsReadFor(int kind) {
  const BuilderColumns receipt{"receipt bill builder", kReceiptColumns};
  switch (kind) {
    case 1:
    case 4:
      return {receipt};
    case 6:
      // The transfer's list is added to the receipt list, not put in its place, and stands second.
      return {receipt, {"transfer's issue lookup", kTransferColumns}};
    case 2:
    case 3:
    case 10:
      return {{"issue bill builder", kIssueColumns}};
    case 7:
      return {{"transfer-issue bill builder", kTransferIssueColumns}};
    case 5:
      return {{"material builder", kMaterialColumns}};
    default:
      return {};
  }
}

}  // namespace synceas
