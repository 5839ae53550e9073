/*
 * Writes the bill records as JSON objects, member by member through erp::WriteField. BillUse holds
 * a head and its lines, BillLaid holds its lines and coded references, and each nested record has
 * a WriteJson of its own. The keys are spelled out here, apart from the C++ names, so renaming a
 * field leaves the output alone, while moving a call changes the order of members.
 */
#include "synceas/bill_records.h"

namespace synceas {

using erp::WriteField;

// Number is not tested for being empty, so a reference left blank is still written as an object.
void BillNumber::WriteJson(erp::JsonWriter& w) const {
  w.BeginObject();
  WriteField(w, "number", Number);
  w.EndObject();
}

void BillUseHead::WriteJson(erp::JsonWriter& w) const {
  w.BeginObject();
  // Inside this struct BillNumber is the text field, not the record type of that name, so the
  // value is plain text and not an object.
  WriteField(w, "billNumber", BillNumber);
  WriteField(w, "bizDate", BizDate);
  WriteField(w, "bizTypeNumber", BizTypeNumber);
  WriteField(w, "transactionType", TransactionType);
  WriteField(w, "department", Department);
  WriteField(w, "supplyStorageOrg", SupplyStorageOrg);
  WriteField(w, "storageOrg", StorageOrg);
  WriteField(w, "costCenter", CostCenter);
  WriteField(w, "remark", Remark);
  WriteField(w, "creator", Creator);
  w.EndObject();
}

void BillUseEntrys::WriteJson(erp::JsonWriter& w) const {
  w.BeginObject();
  WriteField(w, "materielNumber", MaterielNumber);
  WriteField(w, "lot", Lot);
  // Amounts are held as text and handed on as they are; no number is parsed or rounded here.
  WriteField(w, "amount", Amount);
  WriteField(w, "meteredUnit", MeteredUnit);
  // The key has a capital H and a text value, whereas BillEntry writes "warehouse" as a coded
  // reference. The two line types are not interchangeable.
  WriteField(w, "wareHouse", WareHouse);
  WriteField(w, "location", Location);
  WriteField(w, "picker", Picker);
  WriteField(w, "entryRemark", EntryRemark);
  WriteField(w, "masterDepartment", MasterDepartment);
  WriteField(w, "entryCostCenter", EntryCostCenter);
  w.EndObject();
}

void BillUse::WriteJson(erp::JsonWriter& w) const {
  w.BeginObject();
  WriteField(w, "head", Head);
  // The optional itself is passed on, which keeps a bill without a first line distinct from one
  // with an empty list.
  WriteField(w, "entrys", Entrys);
  w.EndObject();
}

void BillEntry::WriteJson(erp::JsonWriter& w) const {
  w.BeginObject();
  WriteField(w, "actualPrice", ActualPrice);
  WriteField(w, "actualTaxPrice", ActualTaxPrice);
  WriteField(w, "unitActualCost", UnitActualCost);
  WriteField(w, "unitPurchaseCost", UnitPurchaseCost);
  WriteField(w, "taxPrice", TaxPrice);
  WriteField(w, "balanceSupplier", BalanceSupplier);
  WriteField(w, "price", Price);
  WriteField(w, "actualCost", ActualCost);
  WriteField(w, "purchaseCost", PurchaseCost);
  WriteField(w, "amount", Amount);
  WriteField(w, "taxAmount", TaxAmount);
  WriteField(w, "contractNumber", ContractNumber);
  WriteField(w, "warehouse", Warehouse);
  WriteField(w, "unit", Unit);
  WriteField(w, "material", Material);
  WriteField(w, "qty", Qty);
  WriteField(w, "storeType", StoreType);
  WriteField(w, "storeStatus", StoreStatus);
  w.EndObject();
}

void BillLaid::WriteJson(erp::JsonWriter& w) const {
  w.BeginObject();
  WriteField(w, "bizType", BizType);
  WriteField(w, "bizDate", BizDate);
  WriteField(w, "description", Description);
  WriteField(w, "paymentType", PaymentType);
  WriteField(w, "transactionType", TransactionType);
  // This is the bill's own number as text; the same key inside bizType or supplier belongs to the
  // nested reference.
  WriteField(w, "number", Number);
  WriteField(w, "entry", Entry);
  WriteField(w, "storageOrgUnit", StorageOrgUnit);
  WriteField(w, "supplier", Supplier);
  WriteField(w, "currency", Currency);
  WriteField(w, "creator", Creator);
  w.EndObject();
}

}  // namespace synceas
