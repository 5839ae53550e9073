#pragma once

// The bill records sent to the ERP's bill import. Every field is text unless
// it is a coded reference; each record writes its members in declaration
// order, always all of them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "erp/json.h"

namespace synceas {

// The currency of the receipt bills that easync makes itself (the zero-stock
// receipts and a transfer's issue side).
inline constexpr std::string_view kReceiptCurrency = "BB01";

// A coded reference, written as {"number": ...}.
struct BillNumber {
  std::string Number;
  void WriteJson(erp::JsonWriter& w) const;
};

struct BillUseHead {
  std::string BillNumber;
  std::string BizDate;
  std::string BizTypeNumber;
  std::string TransactionType;
  std::string Department;
  std::string SupplyStorageOrg;
  std::string StorageOrg;
  std::string CostCenter;
  std::string Remark;
  std::string Creator;
  void WriteJson(erp::JsonWriter& w) const;
};

// One issue line.
struct BillUseEntrys {
  std::string MaterielNumber;
  std::string Lot;
  std::string Amount;
  std::string MeteredUnit;
  std::string WareHouse;
  std::string Location;
  std::string Picker;
  std::string EntryRemark;
  std::string MasterDepartment;
  std::string EntryCostCenter;
  void WriteJson(erp::JsonWriter& w) const;
};

// The issue bill. Entrys is created with its first line (null until then).
struct BillUse {
  BillUseHead Head;
  std::optional<std::vector<BillUseEntrys>> Entrys;
  void WriteJson(erp::JsonWriter& w) const;
};

// One line of a receipt-style bill.
struct BillEntry {
  std::string ActualPrice;
  std::string ActualTaxPrice;
  std::string UnitActualCost;
  std::string UnitPurchaseCost;
  std::string TaxPrice;
  ::synceas::BillNumber BalanceSupplier;
  std::string Price;
  std::string ActualCost;
  std::string PurchaseCost;
  std::string Amount;
  std::string TaxAmount;
  std::string ContractNumber;
  ::synceas::BillNumber Warehouse;
  ::synceas::BillNumber Unit;
  ::synceas::BillNumber Material;
  std::string Qty;
  ::synceas::BillNumber StoreType;
  ::synceas::BillNumber StoreStatus;
  void WriteJson(erp::JsonWriter& w) const;
};

// A receipt-style bill: receipts, refunds, transfers, transfer-issues and the
// receipts for lines issued from zero stock. Entry is created with its first line.
struct BillLaid {
  ::synceas::BillNumber BizType;
  std::string BizDate;
  std::string Description;
  ::synceas::BillNumber PaymentType;
  ::synceas::BillNumber TransactionType;
  std::string Number;
  std::optional<std::vector<BillEntry>> Entry;
  ::synceas::BillNumber StorageOrgUnit;
  ::synceas::BillNumber Supplier;
  ::synceas::BillNumber Currency;
  ::synceas::BillNumber Creator;
  void WriteJson(erp::JsonWriter& w) const;
};

}  // namespace synceas
