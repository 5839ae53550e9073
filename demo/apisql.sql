-- The five named statements easync looks up in apisql by name and runs with a
-- document key as their one "?" argument. Each selects exactly the result
-- columns its builder reads, spelled with their case through AS aliases.
-- Dates are returned as text (yyyy-mm-dd) and amounts as the decimal text of
-- their column, which is what the ERP receives.

SET NAMES utf8mb4;

DELETE FROM apisql WHERE sqlname IN ('syncEASParts', 'syncEASPpartuse', 'syncEASPpartquit',
                                     'syncEASPpartlaid', 'syncEASPPartRefund');

INSERT INTO apisql (sqlname, params, note, sqlstr) VALUES
-- Spare-part master record (kind 5) as an ERP material; key: parts.id.
('syncEASParts', 'parts.id', 'material master data',
 'SELECT p.partCode AS materialNumber, p.name AS materialName, p.category AS materialGroup,
         p.specification AS model, p.unit AS baseUnit, p.category2 AS kaClass
    FROM parts p
   WHERE p.id = ?'),

-- Issue (kind 2) and transfer-issue (kind 7), one row per line; key:
-- bigpartUse.id. Serves both the issue bill (with its zero-stock receipts)
-- and the transfer-issue bill, so it carries the columns of both.
('syncEASPpartuse', 'bigpartUse.id', 'issue and transfer-issue',
 'SELECT u.id AS id, u.billNumber AS BillNumber,
         CAST(u.bizDate AS CHAR) AS BizDate, CAST(u.bizDate AS CHAR) AS BizDate1,
         u.bizTypeNumber AS BizTypeNumber, u.transactionType AS TransactionType,
         u.paymentType AS PaymentType, u.department AS Department,
         u.supplyStorageOrg AS SupplyStorageOrg, u.storageOrg AS StorageOrg,
         u.remark AS Remark, u.remark AS Description, u.creator AS Creator,
         p.partCode AS MaterielNumber, p.unit AS MeteredUnit, d.amount AS Amount,
         d.lot AS Lot, d.warehouse AS WareHouse, d.location AS Location, d.picker AS Picker,
         d.remark AS EntryRemark, d.isZeroStock AS isZeroStock,
         d.supplierCode AS BalanceSupplier, d.price AS Price, d.sumPrice AS SumPrice,
         d.contractNumber AS ContractNumber
    FROM bigpartUse u
    JOIN bigpartusedetail d ON d.useId = u.id
    JOIN parts p ON p.id = d.partId
   WHERE u.id = ?
   ORDER BY d.id'),

-- Return (kinds 3 and 10) as an issue bill, one row per line; key:
-- bigpartquit.id. Returned parts were in stock, so no line is zero-stock.
('syncEASPpartquit', 'bigpartquit.id', 'return',
 'SELECT q.id AS id, q.billNumber AS BillNumber,
         CAST(q.bizDate AS CHAR) AS BizDate, CAST(q.bizDate AS CHAR) AS BizDate1,
         q.bizTypeNumber AS BizTypeNumber, q.transactionType AS TransactionType,
         q.department AS Department, q.supplyStorageOrg AS SupplyStorageOrg,
         q.storageOrg AS StorageOrg, q.remark AS Remark, q.creator AS Creator,
         p.partCode AS MaterielNumber, p.unit AS MeteredUnit, d.amount AS Amount,
         d.lot AS Lot, d.warehouse AS WareHouse, d.location AS Location, d.picker AS Picker,
         d.remark AS EntryRemark, 0 AS isZeroStock,
         d.supplierCode AS BalanceSupplier, d.price AS Price, d.sumPrice AS SumPrice,
         d.contractNumber AS ContractNumber
    FROM bigpartquit q
    JOIN bigpartquitdetail d ON d.quitId = q.id
    JOIN parts p ON p.id = d.partId
   WHERE q.id = ?
   ORDER BY d.id'),

-- Receipt (kind 1) and transfer (kind 6), one row per line; key: bigpartlaid.id
-- or bigparttransfer.id (their ranges do not overlap). useCode is the
-- issue document of a transfer, empty for receipts.
('syncEASPpartlaid', 'bigpartlaid.id or bigparttransfer.id', 'receipt and transfer',
 'SELECT h.id AS id, h.billNumber AS BillNumber, CAST(h.bizDate AS CHAR) AS BizDate,
         h.bizType AS BizType, h.paymentType AS PaymentType,
         h.transactionType AS TransactionType, h.storageOrgUnit AS StorageOrgUnit,
         h.currency AS Currency, h.creator AS Creator, h.description AS Description,
         h.useCode AS useCode,
         p.partCode AS Material, p.unit AS Unit, d.qty AS Qty, d.isZeroStock AS isZeroStock,
         d.supplierCode AS BalanceSupplier, d.warehouse AS Warehouse,
         d.contractNumber AS ContractNumber,
         d.price AS Price, d.price AS ActualPrice, d.price AS ActualTaxPrice,
         d.price AS TaxPrice, d.price AS UnitActualCost, d.price AS UnitPurchaseCost,
         d.sumPrice AS Amount, d.sumPrice AS ActualCost, d.sumPrice AS PurchaseCost,
         d.sumPrice AS TaxAmount
    FROM (SELECT id, billNumber, bizDate, bizType, paymentType, transactionType,
                 storageOrgUnit, currency, creator, description, NULL AS useCode
            FROM bigpartlaid
          UNION ALL
          SELECT id, billNumber, bizDate, bizType, paymentType, transactionType,
                 storageOrgUnit, currency, creator, description, useCode
            FROM bigparttransfer) h
    JOIN (SELECT id, laidId AS docId, partId, qty, price, sumPrice, warehouse,
                 supplierCode, contractNumber, isZeroStock
            FROM bigpartlaiddetail
          UNION ALL
          SELECT id, transferId, partId, qty, price, sumPrice, warehouse,
                 supplierCode, contractNumber, isZeroStock
            FROM bigparttransferdetail) d ON d.docId = h.id
    JOIN parts p ON p.id = d.partId
   WHERE h.id = ?
   ORDER BY d.id'),

-- Refund (kind 4), one row per line; key: bigPartRefund.id.
('syncEASPPartRefund', 'bigPartRefund.id', 'refund to supplier',
 'SELECT r.id AS id, r.billNumber AS BillNumber, CAST(r.bizDate AS CHAR) AS BizDate,
         r.bizType AS BizType, r.paymentType AS PaymentType,
         r.transactionType AS TransactionType, r.storageOrgUnit AS StorageOrgUnit,
         r.currency AS Currency, r.creator AS Creator, r.description AS Description,
         p.partCode AS Material, p.unit AS Unit, d.qty AS Qty, 0 AS isZeroStock,
         d.supplierCode AS BalanceSupplier, d.warehouse AS Warehouse,
         d.contractNumber AS ContractNumber,
         d.price AS Price, d.price AS ActualPrice, d.price AS ActualTaxPrice,
         d.price AS TaxPrice, d.price AS UnitActualCost, d.price AS UnitPurchaseCost,
         d.sumPrice AS Amount, d.sumPrice AS ActualCost, d.sumPrice AS PurchaseCost,
         d.sumPrice AS TaxAmount
    FROM bigPartRefund r
    JOIN bigpartrefunddetail d ON d.refundId = r.id
    JOIN parts p ON p.id = d.partId
   WHERE r.id = ?
   ORDER BY d.id');
